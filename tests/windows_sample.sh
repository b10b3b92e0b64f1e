#!/usr/bin/env bash
# Runs the Linux build and the Windows build (under wine) on the same sample
# BBS, in both of its set-ups, and compares what they leave byte for byte:
# every file, the redirected report, standard error and the exit code; then
# the dry run and the table listing. The Windows build ends its report's
# and standard error's lines in CR LF where the Linux build has LF (a bare
# CR stays as it is): the Linux side's are compared in that form.
#   tests/windows_sample.sh LINUX_BINARY WINDOWS_BINARY
# wine's environment (WINEPREFIX and so on) comes from the caller; WINE may
# name the loader. wine64 itself, not Debian's wine wrapper, which prints a
# notice of its own on standard error.
set -euo pipefail
linux=$(realpath "$1") windows=$(realpath "$2")
export WINEDEBUG=${WINEDEBUG:--all}
wine=${WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
[ -x "$wine" ] || wine=wine
top=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/echoforge-windows.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
status=0
for setup in messages ra; do
  for side in linux windows; do
    python3 "$top/examples/make_sample.py" "$scratch/$setup-$side" >/dev/null
    if [ "$setup" = ra ]; then
      printf 'Dbridge: dbridge/\r\nRA: messages.ra\r\nAreas: areas.lst\r\n' >"$scratch/$setup-$side/echoforg.ctl"
    fi
  done
  for args in "-n" "" "--list" ""; do
    for side in linux windows; do
      run=("$linux")
      [ "$side" = windows ] && run=("$wine" "$windows")
      set +e
      (cd "$scratch/$setup-$side" && "${run[@]}" $args >"$scratch/$side.out" 2>"$scratch/$side.err")
      echo $? >"$scratch/$side.code"
      set -e
    done
    for part in out err; do
      python3 - "$scratch/linux.$part" <<'PY'
import re, sys
path = sys.argv[1]
data = open(path, "rb").read()
open(path, "wb").write(re.sub(rb"(?<!\r)\n", b"\r\n", data))
PY
    done
    what="$setup, echoforge ${args:-(a run)}"
    same=1
    for part in code out err; do
      if ! cmp -s "$scratch/linux.$part" "$scratch/windows.$part"; then
        echo "DIFFERS: $what: $part"
        diff <(od -c "$scratch/linux.$part") <(od -c "$scratch/windows.$part") | head -8 || true
        same=0
      fi
    done
    if ! diff -r "$scratch/$setup-linux" "$scratch/$setup-windows" | head -20; then
      echo "DIFFERS: $what: the files"
      same=0
    fi
    if [ $same = 1 ]; then
      echo "same: $what (exit code $(cat "$scratch/linux.code"), $(wc -c <"$scratch/linux.out") bytes of report)"
    else
      status=1
    fi
  done
done
exit $status
