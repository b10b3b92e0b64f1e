#!/usr/bin/env bash
# Checks tests/wine_run.py, the emulator of the cross-built tests: it runs
# wine with a fixed address-space layout, starts once more a program that
# wine lost at its start (the shared user data's page taken, as a randomised
# heap takes it), never runs again a program that ran and failed, and waits
# no longer than a moment for output that a leftover process holds open.
#   tests/wine_run_test.sh WINE ECHOFORGE_EXE
# Needs a host C compiler for the library that takes the page.
set -euo pipefail
wine=$1 exe=$2
run="$(dirname "$0")/wine_run.py"
cc=$(command -v cc || command -v gcc || true)
if [ -z "$cc" ]; then echo "wine_run_test: skipped, no C compiler for the page-taking library"; exit 0; fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/echoforge-wine-run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# Preloaded into wine: in the loader's second image (the one that maps the
# shared user data) of the program named by TAKE_PAGE_OF, takes the page at
# 0x7ffe0000; only the first time when TAKE_PAGE_ONCE names a marker file.
cat >"$scratch/take.c" <<'EOF'
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
__attribute__((constructor)) static void take(void) {
  const char *name = getenv("TAKE_PAGE_OF"), *once = getenv("TAKE_PAGE_ONCE");
  char line[4096];
  int fd = open("/proc/self/cmdline", O_RDONLY);
  if (!name || !getenv("WINELOADERNOEXEC") || fd < 0) return;
  ssize_t n = read(fd, line, sizeof line - 1);
  close(fd);
  for (ssize_t i = 0; i < n; i++) line[i] = line[i] ? line[i] : ' ';
  line[n > 0 ? n : 0] = 0;
  if (!strstr(line, name)) return;
  if (once && (fd = open(once, O_CREAT | O_EXCL | O_WRONLY, 0600)) < 0) return;
  if (once) close(fd);
  mmap((void *)0x7ffe0000, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
}
EOF
"$cc" -shared -fPIC -o "$scratch/take.so" "$scratch/take.c"

fail=0
check() {  # check WHAT STATUS WANT_STATUS FILE PATTERN...: every pattern is in FILE
  local what=$1 status=$2 want=$3 file=$4 pattern
  shift 4
  [ "$status" = "$want" ] || { echo "FAIL $what: exit status $status, not $want"; fail=1; }
  for pattern; do
    grep -qF -- "$pattern" "$file" || { echo "FAIL $what: no \"$pattern\" in:"; cat "$file"; fail=1; }
  done
}

# The fixed layout reaches what the emulator runs, wherever the system allows
# it (setarch -R asks for the same personality flag).
layout=$("$run" cat /proc/self/personality)
if [ $((0x$layout & 0x40000)) -eq 0 ]; then
  if setarch -R true 2>/dev/null; then
    echo "FAIL the fixed layout: personality $layout under wine_run.py"
    fail=1
  else
    echo "wine_run_test: this system keeps address randomisation on; only the restart guards"
  fi
fi

status=0
TAKE_PAGE_OF=echoforge.exe TAKE_PAGE_ONCE="$scratch/once" LD_PRELOAD="$scratch/take.so" \
  "$run" "$wine" "$exe" --version >"$scratch/out" 2>"$scratch/err" || status=$?
check "a start lost once" "$status" 0 "$scratch/out" "echoforge 1.6"
check "a start lost once" "$status" 0 "$scratch/err" \
  "wine_run: echoforge.exe --version did not start (exit status 1; " \
  "failed to map the shared user data" "; starting it once more"

status=0
TAKE_PAGE_OF=echoforge.exe LD_PRELOAD="$scratch/take.so" \
  "$run" "$wine" "$exe" --version >"$scratch/out" 2>"$scratch/err" || status=$?
check "every start lost" "$status" 1 "$scratch/err" \
  "wine_run: echoforge.exe --version: did not start twice (exit status 1; "

# A program that ran and failed runs once, and the one line says how it ended.
status=0
"$run" "$wine" "$exe" --frobnicate >"$scratch/out" 2>"$scratch/err" || status=$?
check "a failed run" "$status" 2 "$scratch/err" "wine_run: echoforge.exe --frobnicate: exit status 2"
runs=$(grep -c "unknown argument" "$scratch/err" || true)
[ "$runs" = 1 ] || { echo "FAIL a failed run: it ran $runs times"; fail=1; }

# Standard error held open by a process that the program left running (as by
# a wineserver that it started) keeps the run a few seconds, not that long.
start=$SECONDS status=0
timeout 60 "$run" sh -c '(sleep 25 &); echo ran' >"$scratch/out" 2>/dev/null || status=$?
check "an output held open" "$status" 0 "$scratch/out" "ran"
[ $((SECONDS - start)) -lt 15 ] || { echo "FAIL an output held open: $((SECONDS - start)) s"; fail=1; }

[ "$fail" = 0 ] && echo "wine_run_test: passed"
exit "$fail"
