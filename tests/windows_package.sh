#!/usr/bin/env bash
# Follows the Windows ZIP's README.TXT under wine, as a Windows sysop would:
# the ZIP unpacked into C:\ECHOFORG and the program started there, /? and
# -?, the sample copied as C:\BBS\ECHOFORG.CTL with the files it names,
# and the README's batch file run with -n, without it and again.
# Every line the program writes ends in CR LF, redirected as on the console.
#   tests/windows_package.sh ZIP
# wine's environment comes from the caller, WINEPREFIX included (required:
# C:\BBS and C:\ECHOFORG are made on that prefix's drive C: and removed
# again; a prefix that has either already is refused). WINE may name the
# loader.
set -euo pipefail
zip=$(realpath "$1")
: "${WINEPREFIX:?wine_package: needs WINEPREFIX, the prefix of the tests}"
export WINEDEBUG=${WINEDEBUG:--all}
wine=${WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
[ -x "$wine" ] || wine=wine
top=$(cd "$(dirname "$0")/.." && pwd)
drive_c="$WINEPREFIX/drive_c"
[ -d "$drive_c" ] || { echo "windows_package: no drive C: in $WINEPREFIX" >&2; exit 1; }
for d in BBS ECHOFORG; do
  if [ -e "$drive_c/$d" ]; then
    echo "windows_package: $drive_c/$d is there already; not touched" >&2
    exit 1
  fi
done
scratch=$(mktemp -d "${TMPDIR:-/tmp}/echoforge-package.XXXXXX")
trap 'rm -rf "$scratch" "$drive_c/BBS" "$drive_c/ECHOFORG"' EXIT
fail=0
say() { echo "FAIL $*"; fail=1; }

# The ZIP's one folder, unpacked.
python3 - "$zip" "$scratch/unpacked" <<'PY'
import os, sys, zipfile
archive = zipfile.ZipFile(sys.argv[1])
for name in archive.namelist():
    target = os.path.join(sys.argv[2], name.split("/", 1)[1])
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(target, "wb") as f:
        f.write(archive.read(name))
PY
unpacked="$scratch/unpacked"

# crlf WHAT FILE: every line of FILE ends in CR LF; a bare CR may stand
# inside a line (the "is existing!" lines).
crlf() {
  python3 - "$2" <<'PY' || say "$1: a line that does not end in CR LF"
import sys
data = open(sys.argv[1], "rb").read()
sys.exit(0 if data.count(b"\n") == data.count(b"\r\n") and (not data or data.endswith(b"\r\n")) else 1)
PY
}
has() {  # has WHAT FILE TEXT...: every text is in FILE
  local what=$1 file=$2 text
  shift 2
  for text; do grep -qF -- "$text" "$file" || { say "$what: no \"$text\" in:"; cat "$file"; }; done
}
# run WHAT DIR ARG...: the program as the README has it, started in the
# Windows directory DIR; its exit code in $code, its report in $out.
run() {
  local what=$1 dir=$2
  shift 2
  set +e
  (cd "$dir" && "$wine" "${prog:?}" "$@" >"$scratch/out" 2>"$scratch/err")
  code=$?
  set -e
  out="$scratch/out"
  crlf "$what (report)" "$out"
  crlf "$what (standard error)" "$scratch/err"
}

# The README's steps: the ZIP unpacked into C:\ECHOFORG; a first try
# there, with no control file; /? and -?; the sample copied as
# C:\BBS\ECHOFORG.CTL with the BBS's table and its mail (the sample
# BBS's) beside it, the Areas list made empty with TYPE NUL.
mkdir "$drive_c/ECHOFORG" "$drive_c/BBS"
cp "$unpacked"/* "$drive_c/ECHOFORG/"
prog="$drive_c/ECHOFORG/echoforge.exe"
run "the program's folder" "$drive_c/ECHOFORG"
[ "$code" = 2 ] || say "the program's folder: exit code $code, not 2"
has "the program's folder" "$out" "Without the control-file I cannot work!" \
  "\`echoforg.sam\` here is the sample control file: copy it to \`ECHOFORG.CTL\`"
for help in /? -? --help; do
  run "$help" "$drive_c/ECHOFORG" "$help"
  [ "$code" = 0 ] || say "$help: exit code $code"
  has "$help" "$out" "usage: echoforge" "--dry-run" "/? and -? too"
  if [ -e "$scratch/help" ] && ! cmp -s "$out" "$scratch/help"; then say "$help: not the help of /?"; fi
  cp "$out" "$scratch/help"
done
run "a bad argument" "$drive_c/ECHOFORG" --frobnicate
[ "$code" = 2 ] || say "a bad argument: exit code $code"
has "a bad argument" "$scratch/err" "unknown argument \`--frobnicate\`" "usage: echoforge"

"$wine" cmd /c 'COPY C:\ECHOFORG\echoforg.sam C:\BBS\ECHOFORG.CTL' >/dev/null 2>&1 || true
cmp -s "$unpacked/echoforg.sam" "$drive_c/BBS/ECHOFORG.CTL" || say "COPY of the sample"
python3 "$top/examples/make_sample.py" "$scratch/sample" >/dev/null
cp "$scratch/sample/config.bbs" "$drive_c/BBS/CONFIG.BBS"
cp -r "$scratch/sample/mail" "$drive_c/BBS/MAIL"
"$wine" cmd /c 'TYPE NUL > C:\BBS\AREAS.BBS' >/dev/null 2>&1 || true
if [ ! -f "$drive_c/BBS/AREAS.BBS" ] || [ -s "$drive_c/BBS/AREAS.BBS" ]; then
  say "TYPE NUL > C:\\BBS\\AREAS.BBS made no empty list"
fi
# The batch file: the README's indented lines from @ECHO OFF to :END.
python3 - "$unpacked/README.TXT" "$drive_c/BBS/ECHOFORG.BAT" <<'PY'
import sys
lines = open(sys.argv[1], "rb").read().decode("ascii").split("\r\n")
start = next(i for i, l in enumerate(lines) if l.strip() == "@ECHO OFF")
end = next(i for i in range(start, len(lines)) if lines[i].strip() == ":END")
open(sys.argv[2], "wb").write("".join(l.strip() + "\r\n" for l in lines[start:end + 1]).encode())
PY
table="$scratch/config.before"
cp "$drive_c/BBS/CONFIG.BBS" "$table"

batch() {  # batch WHAT ARG...: the batch file as the tosser's would start it
  local what=$1
  shift
  set +e
  (cd "$drive_c" && "$wine" cmd /c 'C:\BBS\ECHOFORG.BAT' "$@" >"$scratch/out" 2>"$scratch/err")
  set -e
  out="$scratch/out"
  crlf "$what (report)" "$out"
}
batch "the dry run" -n
has "the dry run" "$out" "New area: LINUX.BBS, used as Area 4" "Dry run: nothing was changed." \
  "New areas would be created; nothing was changed."
grep -qF "New areas were created." "$out" && say "the dry run: its batch file says areas were created"
cmp -s "$table" "$drive_c/BBS/CONFIG.BBS" || say "the dry run changed CONFIG.BBS"
[ ! -s "$drive_c/BBS/AREAS.BBS" ] || say "the dry run changed AREAS.BBS"
[ ! -e "$drive_c/BBS/ECHOFORG.LOG" ] || say "the dry run wrote the log"

batch "the run"
has "the run" "$out" "New area: LINUX.BBS, used as Area 4" "New area: RETRO.COMPUTING, used as Area 5" \
  "Done ..." "New areas were created."
printf '  4   LINUX.BBS          2500/17\r\n  5   RETRO.COMPUTING    281/900\r\n' >"$scratch/areas"
cmp -s "$scratch/areas" "$drive_c/BBS/AREAS.BBS" || { say "the run: AREAS.BBS"; od -c "$drive_c/BBS/AREAS.BBS" | head; }
cmp -s "$table" "$drive_c/BBS/CONFIG.BBS" && say "the run left CONFIG.BBS as it was"
[ -s "$drive_c/BBS/ECHOFORG.LOG" ] || say "the run made no log"
crlf "the log" "$drive_c/BBS/ECHOFORG.LOG"
has "the log" "$drive_c/BBS/ECHOFORG.LOG" "EFRG New area: LINUX.BBS, used as Area 4"

batch "the second run"
has "the second run" "$out" "Area LINUX.BBS is existing!" "No new areas."
[ "$(grep -c 'EFRG Echoforge' "$drive_c/BBS/ECHOFORG.LOG")" = 2 ] || say "the log lacks the second run"
crlf "the log after the second run" "$drive_c/BBS/ECHOFORG.LOG"

[ "$fail" = 0 ] && echo "windows_package: the ZIP's README.TXT followed under wine: passed"
exit "$fail"
