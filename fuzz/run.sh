#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer, runs each for a bounded time from its seed
# corpus, and replays every kept regression input.
#   fuzz/run.sh [seconds per target, default 30]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
build="$top/build-fuzz"
cmake -S "$top" -B "$build" -DECHOFORGE_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/echoforge-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
for target in control_file message dbridge table journal; do
  regressions="$top/fuzz/regressions/$target"
  if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
    "$build/${target}_fuzzer" "$regressions"/* >"$work/$target.replay" 2>&1 ||
      { cat "$work/$target.replay"; exit 1; }
  fi
  mkdir -p "$work/$target"
  echo "fuzzing $target for ${seconds}s"
  if ! "$build/${target}_fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$work/$target-" "$work/$target" "$top/fuzz/corpus/$target" \
    >"$work/$target.log" 2>&1; then
    tail -n 40 "$work/$target.log"
    # The input that broke it is kept, so that every later run replays it.
    mkdir -p "$regressions"
    for artifact in "$work/$target"-*; do
      [ -f "$artifact" ] && cp "$artifact" "$regressions/" && echo "kept $regressions/$(basename "$artifact")"
    done
    exit 1
  fi
  grep -E "stat::number_of_executed_units|Done" "$work/$target.log" | tail -n 2
done
