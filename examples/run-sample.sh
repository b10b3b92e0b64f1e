#!/usr/bin/env bash
# Builds echoforge, runs it on the sample BBS in a scratch copy and shows
# what the run changed. It writes only build-sample/ in the checkout and the
# scratch copy, a new directory echoforge-sample.XXXXXX in $TMPDIR (/tmp
# when unset), which it leaves for a look afterwards.
#   examples/run-sample.sh          message files into QuickBBS, every output
#   examples/run-sample.sh ra       D'Bridge list into RemoteAccess
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# A build directory of its own without the tests: the sample needs no
# GoogleTest, and the test build in build/ keeps its settings.
build="$top/build-sample"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DECHOFORGE_TESTS=OFF >/dev/null
cmake --build "$build" --target echoforge >/dev/null
tmp=${TMPDIR:-/tmp}
scratch=$(mktemp -d "${tmp%/}/echoforge-sample.XXXXXX")
scratch=$(cd "$scratch" && pwd)  # a relative TMPDIR, named in full
python3 "$top/examples/make_sample.py" "$scratch/bbs"
if [ "${1:-}" = ra ]; then
  printf 'Dbridge: dbridge/\r\nRA: messages.ra\r\nAreas: areas.lst\r\n' >"$scratch/bbs/echoforg.ctl"
fi
# The scratch copy keeps a log of its run.
printf 'Log: echoforg.log\r\n' >>"$scratch/bbs/echoforg.ctl"
cp -a "$scratch/bbs" "$scratch/before"
echo "== echoforge in $scratch/bbs"
set +e
(cd "$scratch/bbs" && "$build/echoforge")
code=$?
set -e
echo "== exit code $code"
echo "== what changed"
(cd "$scratch" && diff -rq before bbs || true)
for f in areas.lst dutchie.lst; do
  if ! cmp -s "$scratch/before/$f" "$scratch/bbs/$f"; then
    echo "-- $f now reads:"; cat -A "$scratch/bbs/$f" | sed 's/\^M\$$//'
  fi
done
for f in config.bbs messages.ra folder.fd tosscan/areafile.fd tosscan/areafile.fdx; do
  if ! cmp -s "$scratch/before/$f" "$scratch/bbs/$f"; then
    old=$(stat -c %s "$scratch/before/$f") new=$(stat -c %s "$scratch/bbs/$f")
    changed=$( (cmp -l "$scratch/before/$f" "$scratch/bbs/$f" 2>/dev/null || true) | wc -l)
    if [ "$old" = "$new" ]; then
      echo "-- $f: $changed of its $new bytes rewritten with new values"
    else
      echo "-- $f: $old -> $new bytes ($((new - old)) appended, $changed of the old ones changed)"
    fi
  fi
done
echo "== the log of the run (echoforg.log)"
cat "$scratch/bbs/echoforg.log"
echo "== the BBS table now (echoforge --list)"
(cd "$scratch/bbs" && "$build/echoforge" --list)
echo "== the scratch copy stays in $scratch"
