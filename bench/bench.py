#!/usr/bin/env python3
"""Measures echoforge against the floor program on bad-mail directories of
1 000, 10 000 and 100 000 messages: median wall time and peak resident
memory over several warm runs, and the system calls per message file.
   bench/bench.py [--runs R] [--sizes 1000,10000,100000]
Exits 1 when a target is missed."""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(TOP, "build-bench")
DATA = os.path.join(BUILD, "data")


def build():
    subprocess.run(["cmake", "-S", TOP, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release",
                    "-DECHOFORGE_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "--target", "echoforge", "-j", str(os.cpu_count())],
                   check=True, stdout=subprocess.DEVNULL)
    floor = os.path.join(BUILD, "floor")
    subprocess.run(["cc", "-O2", "-o", floor, os.path.join(TOP, "bench", "floor.c")], check=True)
    return os.path.join(BUILD, "echoforge"), floor


def data_dir(n):
    d = os.path.join(DATA, str(n))
    if not os.path.exists(os.path.join(d, "done")):
        shutil.rmtree(d, ignore_errors=True)
        subprocess.run([sys.executable, os.path.join(TOP, "bench", "make_maildir.py"), d, str(n)],
                       check=True)
        with open(os.path.join(d, "config.bbs"), "rb") as f:
            table = f.read()
        with open(os.path.join(d, "config.bbs.orig"), "wb") as f:
            f.write(table)
        open(os.path.join(d, "done"), "w").close()
    return d


def restore(d):
    shutil.copyfile(os.path.join(d, "config.bbs.orig"), os.path.join(d, "config.bbs"))


def timed(argv, cwd):
    """Wall seconds and peak resident KiB of one run, output to /dev/null.
    GNU time reports the memory: a child forked from this interpreter would
    count the interpreter's pages as its own."""
    report = os.path.join(BUILD, "time.txt")
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        p = subprocess.run(["/usr/bin/time", "-f", "%M %x", "-o", report] + argv, cwd=cwd,
                           stdout=null, stderr=null)
        wall = time.perf_counter() - start
    with open(report) as f:
        kib, code = f.read().split()[-2:]
    return wall, int(kib), int(code)


def syscalls(argv, cwd):
    out = os.path.join(BUILD, "strace.txt")
    with open(os.devnull, "wb") as null:
        subprocess.run(["strace", "-f", "-c", "-o", out] + argv, cwd=cwd, stdout=null, check=False)
    counts = {}
    with open(out) as f:
        for line in f:
            m = re.match(r"\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?(\w+)\s*$", line)
            if m:
                counts[m.group(2)] = int(m.group(1))
    return counts


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--sizes", default="1000,10000,100000")
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    needed = {"strace": shutil.which("strace"), "time": shutil.which("time", path="/usr/bin"),
              "gcc": shutil.which("cc")}
    missing = [package for package, found in needed.items() if found is None]
    if missing:
        sys.exit("the benchmark needs the packages: " + " ".join(missing))
    echoforge, floor = build()
    tools = {"echoforge": lambda d: [echoforge], "floor": lambda d: [floor, "mail"]}
    results = {}
    for n in sizes:
        d = data_dir(n)
        walls = {name: [] for name in tools}
        rss = {name: [] for name in tools}
        for run in range(args.runs + 1):
            # The two take turns, so that a drift of the machine's speed
            # falls on both; the first round only warms the cache.
            for name, argv in tools.items():
                restore(d)
                wall, kib, code = timed(argv(d), d)
                if name == "echoforge" and code != 1:
                    sys.exit("echoforge exited with %d" % code)
                if run > 0:
                    walls[name].append(wall)
                    rss[name].append(kib)
        for name in tools:
            results[(name, n)] = (statistics.median(walls[name]), max(rss[name]))

    # System calls per message: the difference between two sizes, so that
    # what a run costs once (start-up, table, control file) drops out.
    small, large = sizes[0], sizes[min(1, len(sizes) - 1)]
    per_message = {}
    for name, argv in tools.items():
        counts = {}
        for n in (small, large):
            d = data_dir(n)
            restore(d)
            counts[n] = syscalls(argv(d), d)
        span = max(1, large - small)
        per_message[name] = {call: (counts[large].get(call, 0) - counts[small].get(call, 0)) / span
                             for call in ("openat", "read", "close", "write", "fstat", "newfstatat",
                                          "getdents64")}
        restore(data_dir(small))

    print("%-8s %12s %12s %8s %12s %12s" % ("N", "echoforge s", "floor s", "ratio",
                                          "echoforge KiB", "floor KiB"))
    for n in sizes:
        e, f = results[("echoforge", n)], results[("floor", n)]
        print("%-8d %12.4f %12.4f %8.3f %12d %12d" % (n, e[0], f[0], e[0] / f[0], e[1], f[1]))
    print("\nsystem calls per message file (between N=%d and N=%d):" % (small, large))
    for name, calls in per_message.items():
        print("  %-9s " % name + "  ".join("%s %.3f" % (c, v) for c, v in calls.items() if v))

    failures = []
    biggest = sizes[-1]
    ratio = results[("echoforge", biggest)][0] / results[("floor", biggest)][0]
    if ratio > 1.10:
        failures.append("wall time at N=%d is %.3f times the floor's (target 1.10)" % (biggest, ratio))
    for call in ("openat", "read", "close"):
        if per_message["echoforge"][call] > 1.001:
            failures.append("%.3f %s calls per message (target 1)" % (per_message["echoforge"][call], call))
    if per_message["echoforge"]["write"] > 0.01:
        failures.append("console writes per message: %.3f" % per_message["echoforge"]["write"])
    rss_small, rss_big = results[("echoforge", sizes[0])][1], results[("echoforge", biggest)][1]
    if rss_big > rss_small * 1.10:
        failures.append("peak memory grows: %d KiB at N=%d, %d KiB at N=%d"
                        % (rss_small, sizes[0], rss_big, biggest))
    print()
    for f in failures:
        print("MISSED: " + f)
    if not failures:
        print("all targets held")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
