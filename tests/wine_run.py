#!/usr/bin/env python3
"""Runs a cross-built program under wine: CMake's emulator for the Windows
tests and for GoogleTest's listing of them.

    wine_run.py WINE PROGRAM [ARGUMENT...]

Wine 8 without its preloader (as Debian ships it) cannot keep the kernel's
randomised heap off 0x7ffe0000, where every Windows process has its shared
user data. About one start in 8000 then ends within 10 ms, status 1, before
the program runs, and says why only on wine's err channel ("failed to map the
shared user data"), which WINEDEBUG=-all silences. So the address space of
wine and of all it starts is laid out without randomisation (the heap then
always begins just above the loader), and that channel stays on. Should a
start fail all the same (where the system refuses the fixed layout), the
program that wine did not start is reported and started once more. A program
that ran is never run again.
"""

import ctypes
import os
import re
import signal
import subprocess
import sys
import threading
import time

ADDR_NO_RANDOMIZE = 0x0040000
PR_SET_PDEATHSIG = 1
DRAIN_SECONDS = 5

# Wine's words for a start that never reached the program: the shared user
# data taken, and the server connection lost while the process was being made.
START_FAILURES = ("failed to map the shared user data", "wine client error:")
# A line in which wine itself tells of a failure: its err channels
# ("0024:err:virtual:..." or, before the first thread exists,
# "err:virtual:...") and its plain messages ("wine: ...").
WINE_LINE = re.compile(r"^(?:[0-9a-f]{4,}:)?err:|^wine[: ]")

libc = ctypes.CDLL(None, use_errno=True)


def fixed_layout():
    """Turns off address randomisation for this process and its children."""
    current = libc.personality(0xFFFFFFFF)
    if current == -1:
        return False
    libc.personality(current | ADDR_NO_RANDOMIZE)
    return bool(libc.personality(0xFFFFFFFF) & ADDR_NO_RANDOMIZE)


def die_with_parent():
    # When ctest kills this wrapper at a timeout, wine goes too, and the pipe
    # that ctest waits on is closed.
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


def pump(source, sink, kept, keep_all):
    while data := os.read(source, 65536):
        if keep_all or not kept:
            kept.append(data)
        try:
            while data:
                data = data[os.write(sink, data):]
        except OSError:
            pass  # a reader gone: the program still runs to its end


def run(command, env):
    """Runs the command with its output passed through as it comes; returns
    the status, whether it wrote to standard output, and its lines on
    standard error in which wine tells of a failure."""
    child = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             preexec_fn=die_with_parent)
    out, err = [], []
    pumps = [threading.Thread(target=pump, args=(child.stdout.fileno(), 1, out, False), daemon=True),
             threading.Thread(target=pump, args=(child.stderr.fileno(), 2, err, True), daemon=True)]
    for p in pumps:
        p.start()
    status = child.wait()
    # A wineserver that this process started keeps its standard error open
    # as long as the server runs: what wine wrote is read, the rest not waited
    # for.
    deadline = time.monotonic() + DRAIN_SECONDS
    for p in pumps:
        p.join(max(0, deadline - time.monotonic()))
    lines = b"".join(err).decode(errors="replace").splitlines()
    return status, bool(out), [line for line in lines if WINE_LINE.match(line)]


def describe(status):
    if status < 0:
        return "killed by signal %d (%s)" % (-status, signal.Signals(-status).name)
    return "exit status %d" % status


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: wine_run.py WINE PROGRAM [ARGUMENT...]")
    command = sys.argv[1:]
    name = " ".join([os.path.basename(command[1])] + command[2:])
    env = dict(os.environ)
    if env.get("WINEDEBUG"):
        env["WINEDEBUG"] += ",err+virtual"
    fixed = fixed_layout()

    for attempt in (1, 2):
        status, wrote, wine_lines = run(command, env)
        said = next((l for l in reversed(wine_lines) if any(f in l for f in START_FAILURES)), None)
        not_started = status != 0 and not wrote and said is not None
        if not not_started or attempt == 2:
            break
        print("wine_run: %s did not start (%s; %s)%s; starting it once more"
              % (name, describe(status), said,
                 "" if fixed else "; address randomisation could not be turned off"),
              file=sys.stderr, flush=True)

    if status != 0:
        if not_started:
            what = "did not start twice (%s; %s)" % (describe(status), said)
        else:
            what = describe(status)
            if wine_lines:
                what += "; wine said: " + wine_lines[-1]
            elif not wrote:
                what += ", with nothing on standard output"
        print("wine_run: %s: %s" % (name, what), file=sys.stderr, flush=True)
    if status < 0:  # ended as wine ended, for ctest's report of the signal
        try:
            signal.signal(-status, signal.SIG_DFL)
        except (OSError, ValueError):
            pass
        os.kill(os.getpid(), -status)
    sys.exit(status)


if __name__ == "__main__":
    main()
