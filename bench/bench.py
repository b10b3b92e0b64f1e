#!/usr/bin/env python3
"""Measures echoforge, with its default number of reading threads and with
-j 1, against the serial floor program on bad-mail directories of 1 000,
10 000 and 100 000 messages: median wall time over several runs with a warm
page cache and, where the page cache can be dropped (root), with a cold one;
peak resident memory; and the system calls per message file of -j 1.
   bench/bench.py [--runs R] [--cold-runs C] [--sizes 1000,10000,100000] [--cpus 0,1]
--cpus pins every program to those processors (taskset), which is how the
2-core target is checked on a bigger machine.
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
DROP = "/proc/sys/vm/drop_caches"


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


def can_drop_caches():
    try:
        with open(DROP, "w") as f:
            f.write("3\n")
        return True
    except OSError:
        return False


def drop_caches():
    subprocess.run(["sync"], check=True)
    with open(DROP, "w") as f:
        f.write("3\n")


def timed(argv, cwd):
    """Wall seconds and peak resident KiB of one run, output to /dev/null.
    GNU time reports the memory: a child forked from this interpreter would
    count the interpreter's pages as its own."""
    report = os.path.join(BUILD, "time.txt")
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        subprocess.run(["/usr/bin/time", "-f", "%M %x", "-o", report] + argv, cwd=cwd,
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


def measure(tools, d, runs, cold):
    """Median wall time and the largest peak memory of each tool; the tools
    take turns, so that a drift of the machine's speed falls on all."""
    walls = {name: [] for name in tools}
    rss = {name: [] for name in tools}
    for run in range(runs + (0 if cold else 1)):
        for name, argv in tools.items():
            restore(d)
            if cold:
                drop_caches()
            wall, kib, code = timed(argv, d)
            if name != "floor" and code != 1:
                sys.exit("%s exited with %d" % (name, code))
            if cold or run > 0:  # a warm series' first round only warms the cache
                walls[name].append(wall)
                rss[name].append(kib)
    return {name: (statistics.median(walls[name]), max(rss[name])) for name in tools}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--cold-runs", type=int, default=3)
    parser.add_argument("--sizes", default="1000,10000,100000")
    parser.add_argument("--cpus", help="processors to pin every run to, as taskset -c takes them")
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    needed = {"strace": shutil.which("strace"), "time": shutil.which("time", path="/usr/bin"),
              "gcc": shutil.which("cc")}
    if args.cpus:
        needed["util-linux"] = shutil.which("taskset")
    missing = [package for package, found in needed.items() if found is None]
    if missing:
        sys.exit("the benchmark needs the packages: " + " ".join(missing))
    echoforge, floor = build()
    tools = {"default": [echoforge], "-j 1": [echoforge, "-j", "1"], "floor": [floor, "mail"]}
    if args.cpus:
        tools = {name: ["taskset", "-c", args.cpus] + argv for name, argv in tools.items()}
        pinned = subprocess.run(["taskset", "-c", args.cpus, sys.executable, "-c",
                                 "import os; print(len(os.sched_getaffinity(0)))"],
                                capture_output=True, text=True, check=True)
        threads = int(pinned.stdout)
    else:
        threads = len(os.sched_getaffinity(0))
    cold = can_drop_caches()
    if not cold:
        print("the page cache cannot be dropped here (that needs root): cold runs are skipped")
    results = {}
    for n in sizes:
        d = data_dir(n)
        results[("warm", n)] = measure(tools, d, args.runs, False)
        if cold:
            results[("cold", n)] = measure(tools, d, args.cold_runs, True)

    # System calls per message of -j 1: the difference between two sizes, so
    # that what a run costs once (start-up, table, control file) drops out.
    small, large = sizes[0], sizes[min(1, len(sizes) - 1)]
    per_message = {}
    for name in ("-j 1", "floor"):
        counts = {}
        for n in (small, large):
            d = data_dir(n)
            restore(d)
            counts[n] = syscalls(tools[name], d)
        span = max(1, large - small)
        per_message[name] = {call: (counts[large].get(call, 0) - counts[small].get(call, 0)) / span
                             for call in ("openat", "read", "close", "write", "fstat", "newfstatat",
                                          "getdents64")}
        restore(data_dir(small))

    print("%d hardware threads\n" % threads)
    print("%-5s %-8s %10s %10s %10s %9s %9s %12s" % ("cache", "N", "default s", "-j 1 s", "floor s",
                                                    "default/f", "-j 1/f", "default KiB"))
    for (cache, n), r in results.items():
        d, j, f = r["default"], r["-j 1"], r["floor"]
        print("%-5s %-8d %10.4f %10.4f %10.4f %9.3f %9.3f %12d" % (
            cache, n, d[0], j[0], f[0], d[0] / f[0], j[0] / f[0], d[1]))
    print("\nsystem calls per message file (between N=%d and N=%d):" % (small, large))
    for name, calls in per_message.items():
        print("  %-6s " % name + "  ".join("%s %.3f" % (c, v) for c, v in calls.items() if v))

    failures = []
    biggest = sizes[-1]
    warm = results[("warm", biggest)]
    ratio = lambda r, name: r[name][0] / r["floor"][0]
    if threads >= 8 and ratio(warm, "default") > 1 / 3:
        failures.append("warm, N=%d: default threads take %.3f of the floor's time (target 1/3)"
                        % (biggest, ratio(warm, "default")))
    if cold and threads >= 8 and ratio(results[("cold", biggest)], "default") > 1 / 4:
        failures.append("cold, N=%d: default threads take %.3f of the floor's time (target 1/4)"
                        % (biggest, ratio(results[("cold", biggest)], "default")))
    if ratio(warm, "-j 1") > 1.10:
        failures.append("warm, N=%d: -j 1 takes %.3f times the floor's time (target 1.10)"
                        % (biggest, ratio(warm, "-j 1")))
    if threads <= 2 and warm["default"][0] > warm["-j 1"][0]:
        failures.append("on %d threads the default is slower than -j 1" % threads)
    if warm["default"][1] > 8192:
        failures.append("peak memory at N=%d: %d KiB (target 8 MB)" % (biggest, warm["default"][1]))
    for call in ("openat", "read", "close"):
        if per_message["-j 1"][call] > 1.001:
            failures.append("%.3f %s calls per message (target 1)" % (per_message["-j 1"][call], call))
    if per_message["-j 1"]["write"] > 0.01:
        failures.append("console writes per message: %.3f" % per_message["-j 1"]["write"])
    print()
    for f in failures:
        print("MISSED: " + f)
    if not failures:
        print("all targets held")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
