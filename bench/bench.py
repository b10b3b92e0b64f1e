#!/usr/bin/env python3
"""Measures echoforge, with its default reading and with -j 1, against the
serial floor program (floor.c) and the limit reader (limit.c: the fastest
reading of the directory this machine allows, with threads and with
io_uring), on bad-mail directories of 1 000, 10 000 and 100 000 messages,
and 1 000 000 with --million: median wall time of interleaved runs with a
warm page cache and, where the page cache can be dropped (root), a cold
one; peak resident memory; the system calls per message file of -j 1; the
fsyncs of a run. These runs read every message (--no-cache), as a run
without the record of the messages read does.
The case of the record (--seen): 100 000 messages of which 100 are new,
with the record of the other 100 000 and without it (--no-cache), warm
and cold, and a slow-device model: each message file read costs a delay of
its own on top of the warm run (an SD card's or a USB stick's random read
of a small file), counted per run from strace.
The case of an interrupt (--interrupt): SIGINT 0.02 s into a run over
50 000 messages, with -j 1 and the default, warm and cold: the seconds
from the signal to the run's end (target 0.2), and its exit code.
   bench/bench.py [--runs R] [--cold-runs C] [--sizes 1000,10000,100000]
                  [--million] [--new] [--cpus 0,1] [--seen] [--only-seen]
                  [--interrupt]
The table holds every tag, so that a run finds nothing new and writes
nothing; --new measures runs that create 30 areas instead (each made
durable with its own fsyncs). --cpus pins every program to those
processors (taskset). --cold-runs 0 skips the cold runs. Exits 1 when a
target is missed."""
import argparse
import os
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(TOP, "build-bench")
DATA = os.path.join(BUILD, "data")
DROP = "/proc/sys/vm/drop_caches"
MILLION = 1000000
# A pause before each warm run: the kernel finishes freeing what the run
# before left (a hundred thousand closed files) in its own time, not in
# the next run's.
SETTLE = 0.1


def build():
    subprocess.run(["cmake", "-S", TOP, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release",
                    "-DECHOFORGE_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "--target", "echoforge", "-j", str(os.cpu_count())],
                   check=True, stdout=subprocess.DEVNULL)
    floor = os.path.join(BUILD, "floor")
    subprocess.run(["cc", "-O2", "-o", floor, os.path.join(TOP, "bench", "floor.c")], check=True)
    limit = os.path.join(BUILD, "limit")
    uring = os.path.exists("/usr/include/liburing.h")
    flags = ["-DHAVE_LIBURING"] if uring else []
    libs = ["-luring"] if uring else []
    subprocess.run(["cc", "-O2"] + flags + ["-o", limit, os.path.join(TOP, "bench", "limit.c")]
                   + libs + ["-lpthread"], check=True)
    return os.path.join(BUILD, "echoforge"), floor, limit, uring


def data_dir(n):
    d = os.path.join(DATA, str(n))
    if not os.path.exists(os.path.join(d, "done")):
        shutil.rmtree(d, ignore_errors=True)
        subprocess.run([sys.executable, os.path.join(TOP, "bench", "make_maildir.py"), d, str(n)],
                       check=True)
        open(os.path.join(d, "done"), "w").close()
    return d


def restore(d, table):
    shutil.copyfile(os.path.join(d, "config.bbs." + table), os.path.join(d, "config.bbs"))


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
    """Wall seconds, peak resident KiB and exit code of one run, output to
    /dev/null. GNU time reports the memory: a child forked from this
    interpreter would count the interpreter's pages as its own."""
    report = os.path.join(BUILD, "time.txt")
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        done = subprocess.run(["/usr/bin/time", "-f", "%M %x", "-o", report] + argv, cwd=cwd,
                              stdout=null, stderr=subprocess.PIPE)
        wall = time.perf_counter() - start
    with open(report) as f:
        kib, code = f.read().split()[-2:]
    if b"reads failed" in done.stderr:
        sys.exit("%s: %s" % (" ".join(argv), done.stderr.decode().strip()))
    return wall, int(kib), int(code)


def syscalls(argv, cwd):
    """strace's count of each system call of one run, its threads included."""
    out = os.path.join(BUILD, "strace.txt")
    with open(os.devnull, "wb") as null:
        subprocess.run(["strace", "-f", "-c", "-o", out] + argv, cwd=cwd, stdout=null, stderr=null,
                       check=False)
    counts = {}
    with open(out) as f:
        for line in f:
            m = re.match(r"\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?(\w+)\s*$", line)
            if m:
                counts[m.group(2)] = int(m.group(1))
    return counts


def measure(tools, d, runs, cold, table, want_code):
    """Median wall time and the largest peak memory of each tool; the tools
    take turns, so that a drift of the machine's speed falls on all, in an
    order drawn anew each round: a run that follows a fast one shares the
    machine with what the kernel still frees after it (a hundred thousand
    closed files), and no tool should always be the one that follows."""
    walls = {name: [] for name in tools}
    rss = {name: [] for name in tools}
    turns = random.Random(len(tools) * 1000 + runs)
    for run in range(runs + (0 if cold else 1)):
        order = list(tools.items())
        turns.shuffle(order)
        for name, argv in order:
            restore(d, table)
            if cold:
                drop_caches()
            else:
                time.sleep(SETTLE)
            wall, kib, code = timed(argv, d)
            expected = want_code if name in ("default", "-j 1") else 0
            if code != expected:
                sys.exit("%s exited with %d at %s" % (name, code, d))
            if cold or run > 0:  # a warm series' first round only warms the cache
                walls[name].append(wall)
                rss[name].append(kib)
    return {name: (statistics.median(walls[name]), max(rss[name])) for name in tools}


SEEN_N, SEEN_NEW = 100000, 100
# An SD card's or a USB stick's read of a small file it has not read yet.
SLOW_READ = 0.001


def seen_dir():
    """100 000 messages, and 100 new ones behind them; config.bbs-seen.base
    is the record a run over the 100 000 alone wrote. The record keeps only
    messages older than its margin (a minute) when the run began, so a
    directory just made waits that long once."""
    d = os.path.join(DATA, "seen")
    if os.path.exists(os.path.join(d, "done")):
        return d
    shutil.rmtree(d, ignore_errors=True)
    subprocess.run([sys.executable, os.path.join(TOP, "bench", "make_maildir.py"), d,
                    str(SEEN_N + SEEN_NEW)], check=True)
    mail = os.path.join(d, "mail")
    aside = os.path.join(d, "new")
    os.makedirs(aside)
    for i in range(SEEN_N + 1, SEEN_N + SEEN_NEW + 1):
        os.rename(os.path.join(mail, "%d.msg" % i), os.path.join(aside, "%d.msg" % i))
    wait = 61 - (time.time() - os.stat(os.path.join(mail, "%d.msg" % SEEN_N)).st_ctime)
    if wait > 0:
        print("waiting %.0f s for the messages to be older than the record's margin" % wait)
        time.sleep(wait)
    return d


def measure_seen(echoforge, args, cold):
    d = seen_dir()
    mail, aside = os.path.join(d, "mail"), os.path.join(d, "new")
    record, base = os.path.join(d, "config.bbs-seen"), os.path.join(d, "config.bbs-seen.base")
    if not os.path.exists(os.path.join(d, "done")):
        restore(d, "full")
        if os.path.exists(record):
            os.remove(record)
        subprocess.run([echoforge, "-q"], cwd=d, check=True)
        shutil.copyfile(record, base)
        for name in os.listdir(aside):  # renamed back: their change time is now
            os.rename(os.path.join(aside, name), os.path.join(mail, name))
        wait = 61 - (time.time() - os.stat(os.path.join(mail, "%d.msg" % (SEEN_N + 1))).st_ctime)
        if wait > 0:
            print("waiting %.0f s for the new messages to be as old as a cron job finds them" % wait)
            time.sleep(wait)
        open(os.path.join(d, "done"), "w").close()
    # A record made for another tree (data copied from another checkout) is
    # ignored by every run, which would then measure no record at all.
    restore(d, "full")
    shutil.copyfile(base, record)
    os.chmod(record, 0o600)
    said = subprocess.run([echoforge, "-n"], cwd=d, capture_output=True, text=True)
    if "is ignored" in said.stdout + said.stderr:
        sys.exit("%s: the runs ignore the record kept for them; remove %s to make it again" % (
            base, os.path.join(d, "done")))
    tools = {"record": [echoforge, "-q"], "no record": [echoforge, "-q", "--no-cache"],
             "record -j 1": [echoforge, "-q", "-j", "1"],
             "no record -j 1": [echoforge, "-q", "--no-cache", "-j", "1"]}
    if args.cpus:
        tools = {name: ["taskset", "-c", args.cpus] + argv for name, argv in tools.items()}

    def before_each():
        restore(d, "full")
        shutil.copyfile(base, record)
        os.chmod(record, 0o600)

    results = {}
    for cache, runs in (("warm", args.runs), ("cold", args.cold_runs if cold else 0)):
        if runs == 0:
            continue
        walls = {name: [] for name in tools}
        rss = {name: [] for name in tools}
        turns = random.Random(runs)
        for run in range(runs + (1 if cache == "warm" else 0)):
            order = list(tools.items())
            turns.shuffle(order)
            for name, argv in order:
                before_each()
                if cache == "cold":
                    drop_caches()
                else:
                    time.sleep(SETTLE)
                wall, kib, code = timed(argv, d)
                if code != 0:
                    sys.exit("%s exited with %d at %s" % (name, code, d))
                if cache == "cold" or run > 0:
                    walls[name].append(wall)
                    rss[name].append(kib)
        results[cache] = {name: (statistics.median(walls[name]), max(rss[name])) for name in tools}
    # The files each run reads, and the looks it makes, with one worker.
    counts = {}
    for name in ("record -j 1", "no record -j 1"):
        before_each()
        out = os.path.join(BUILD, "strace-seen.txt")
        subprocess.run(["strace", "-f", "-e", "trace=openat,statx,newfstatat", "-o", out]
                       + tools[name], cwd=d, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(out) as f:
            lines = f.readlines()
        counts[name] = (sum(1 for l in lines if "openat(" in l and ".msg\"" in l),
                        sum(1 for l in lines if ("statx(" in l or "newfstatat(" in l)
                            and ".msg\"" in l))
    before_each()
    return {"results": results, "counts": counts, "record_bytes": os.path.getsize(record)}


def report_seen(seen):
    """Prints the case of the record; returns 1 when a target is missed."""
    results, counts = seen["results"], seen["counts"]
    print("\n%d messages, %d new; the record of the other %d: %d bytes; wall seconds, medians" % (
        SEEN_N + SEEN_NEW, SEEN_NEW, SEEN_N, seen["record_bytes"]))
    print("%-5s %10s %10s %12s %14s %10s %10s %10s %10s" % (
        "cache", "record", "no record", "record -j 1", "no record -j 1", "ratio", "ratio -j1",
        "rec KiB", "no KiB"))
    for cache, r in results.items():
        print("%-5s %10.4f %10.4f %12.4f %14.4f %10.3f %10.3f %10d %10d" % (
            cache, r["record"][0], r["no record"][0], r["record -j 1"][0], r["no record -j 1"][0],
            r["record"][0] / r["no record"][0], r["record -j 1"][0] / r["no record -j 1"][0],
            r["record"][1], r["no record"][1]))
    warm = results.get("warm")
    if warm:
        print("\nslow-device model (%.1f ms per message file read, on top of the warm run):" % (
            SLOW_READ * 1000))
        model = {}
        for name, base in (("record -j 1", "record"), ("no record -j 1", "no record")):
            opened, looked = counts[name]
            model[base] = warm[base][0] + opened * SLOW_READ
            print("  %-10s %7d files read, %7d looked at: %9.3f s" % (base, opened, looked,
                                                                      model[base]))
        print("  ratio %.4f" % (model["record"] / model["no record"]))
    failed = 0
    cold = results.get("cold")
    if cold and cold["record"][0] / cold["no record"][0] > 0.2:
        print("MISSED: cold, the record takes %.3f of a run without it (target 0.2)" % (
            cold["record"][0] / cold["no record"][0]))
        failed = 1
    if warm and warm["record"][0] > warm["no record"][0] * 1.05:
        print("MISSED: warm, the record takes %.3f of a run without it (target 1)" % (
            warm["record"][0] / warm["no record"][0]))
        failed = 1
    return failed


INTERRUPT_N = 50000
INTERRUPT_AFTER = 0.02


def measure_interrupt(echoforge, args, cold):
    """Median seconds from SIGINT to the end of the run, and the exit codes
    seen, per reading and cache."""
    d = data_dir(INTERRUPT_N)
    tools = {"default": [echoforge, "-q", "--no-cache"],
             "-j 1": [echoforge, "-q", "--no-cache", "-j", "1"]}
    if args.cpus:
        tools = {name: ["taskset", "-c", args.cpus] + argv for name, argv in tools.items()}
    results = {}
    for cache, runs in (("warm", args.runs), ("cold", args.cold_runs if cold else 0)):
        for name, argv in tools.items():
            waits, codes = [], set()
            for _ in range(runs):
                restore(d, "full")
                if cache == "cold":
                    drop_caches()
                else:
                    time.sleep(SETTLE)
                with open(os.devnull, "wb") as null:
                    p = subprocess.Popen(argv, cwd=d, stdout=null, stderr=null)
                    time.sleep(INTERRUPT_AFTER)
                    sent = time.perf_counter()
                    p.send_signal(signal.SIGINT)
                    p.wait()
                    waits.append(time.perf_counter() - sent)
                codes.add(p.returncode if p.returncode >= 0 else 128 - p.returncode)
            if runs:
                results[(cache, name)] = (statistics.median(waits), max(waits), sorted(codes))
    return results


def report_interrupt(results):
    """Prints the case of an interrupt; returns 1 when a target is missed."""
    print("\nSIGINT %.2f s into a run over %d messages: seconds to its end" % (
        INTERRUPT_AFTER, INTERRUPT_N))
    print("%-5s %-8s %9s %9s  %s" % ("cache", "reading", "median", "longest", "exit codes"))
    failed = 0
    for (cache, name), (median, longest, codes) in results.items():
        print("%-5s %-8s %9.4f %9.4f  %s" % (cache, name, median, longest,
                                             " ".join(map(str, codes))))
        if longest > 0.2:
            print("MISSED: %s, %s: %.3f s from the interrupt to the end (target 0.2)" % (
                cache, name, longest))
            failed = 1
    return failed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--cold-runs", type=int, default=3)
    parser.add_argument("--sizes", default="1000,10000,100000")
    parser.add_argument("--million", action="store_true", help="also 1 000 000 messages")
    parser.add_argument("--new", action="store_true", help="runs that create 30 areas each")
    parser.add_argument("--cpus", help="processors to pin every run to, as taskset -c takes them")
    parser.add_argument("--seen", action="store_true",
                        help="also 100 new messages among 100 000, with and without the record")
    parser.add_argument("--only-seen", action="store_true", help="the case of the record alone")
    parser.add_argument("--interrupt", action="store_true",
                        help="the case of an interrupt alone: SIGINT early in a run")
    args = parser.parse_args()
    if args.runs < 1:
        parser.error("--runs needs at least 1")
    sizes = [int(s) for s in args.sizes.split(",")]
    if args.million and MILLION not in sizes:
        sizes.append(MILLION)
    needed = {"strace": shutil.which("strace"), "time": shutil.which("time", path="/usr/bin"),
              "gcc": shutil.which("cc")}
    if args.cpus:
        needed["util-linux"] = shutil.which("taskset")
    missing = [package for package, found in needed.items() if found is None]
    if missing:
        sys.exit("the benchmark needs the packages: " + " ".join(missing))
    echoforge, floor, limit, uring = build()
    if args.cpus:
        pinned = subprocess.run(["taskset", "-c", args.cpus, sys.executable, "-c",
                                 "import os; print(len(os.sched_getaffinity(0)))"],
                                capture_output=True, text=True, check=True)
        threads = int(pinned.stdout)
    else:
        threads = len(os.sched_getaffinity(0))
    # The limit reader with a thread per processor, and with fewer rings,
    # which on a busy machine may list faster; the best of them counts.
    fewer = max(1, (2 * threads + 2) // 3)
    tools = {"default": [echoforge, "-q", "--no-cache"],
             "-j 1": [echoforge, "-q", "--no-cache", "-j", "1"],
             "floor": [floor, "mail"], "limit threads": [limit, "threads", str(threads), "mail"]}
    if uring:
        tools["limit uring"] = [limit, "uring", str(threads), "mail"]
        if fewer < threads:
            tools["limit uring %d" % fewer] = [limit, "uring", str(fewer), "mail"]
    limits = [name for name in tools if name.startswith("limit")]
    if args.cpus:
        tools = {name: ["taskset", "-c", args.cpus] + argv for name, argv in tools.items()}
    table, want_code = ("new", 1) if args.new else ("full", 0)
    cold = args.cold_runs > 0 and can_drop_caches()
    if args.cold_runs > 0 and not cold:
        print("the page cache cannot be dropped here (that needs root): cold runs are skipped")
    if args.interrupt:
        sys.exit(report_interrupt(measure_interrupt(echoforge, args,
                                                    can_drop_caches() and args.cold_runs > 0)))
    if args.seen or args.only_seen:
        seen = measure_seen(echoforge, args, can_drop_caches() and args.cold_runs > 0)
        if args.only_seen:
            sys.exit(report_seen(seen))
    results = {}
    for n in sizes:
        d = data_dir(n)
        results[("warm", n)] = measure(tools, d, args.runs, False, table, want_code)
        if cold:
            results[("cold", n)] = measure(tools, d, args.cold_runs, True, table, want_code)

    # System calls per message of -j 1: the difference between two sizes, so
    # that what a run costs once (start-up, table, control file) drops out;
    # no more than 100 000 messages, which strace takes long enough over.
    small = sizes[0]
    large = max([n for n in sizes if small < n <= 100000] or [small])
    per_message = {}
    for name in ("-j 1", "floor"):
        counts = {}
        for n in (small, large):
            d = data_dir(n)
            restore(d, table)
            counts[n] = syscalls(tools[name], d)
        span = max(1, large - small)
        per_message[name] = {call: (counts[large].get(call, 0) - counts[small].get(call, 0)) / span
                             for call in ("openat", "read", "close", "write", "fstat", "newfstatat",
                                          "getdents64")}
    # The fsyncs of one run, with nothing new and with 30 new areas.
    fsyncs = {}
    for case in ("full", "new"):
        d = data_dir(small)
        restore(d, case)
        counts = syscalls(tools["default"], d)
        fsyncs[case] = sum(counts.get(call, 0) for call in ("fsync", "fdatasync", "sync_file_range"))
    restore(data_dir(small), table)

    print("%d hardware threads; %s; wall seconds, medians\n" % (
        threads, "30 new areas per run" if args.new else "nothing new (the table holds every tag)"))
    print("%-5s %-8s %9s %9s %9s %9s %9s %9s %9s %9s" % (
        "cache", "N", "default", "-j 1", "floor", "limit", "def/limit", "def/floor", "-j1/floor",
        "def KiB"))
    for (cache, n), r in results.items():
        best = min(r[name][0] for name in limits)
        d, j, f = r["default"], r["-j 1"], r["floor"]
        print("%-5s %-8d %9.4f %9.4f %9.4f %9.4f %9.3f %9.3f %9.3f %9d" % (
            cache, n, d[0], j[0], f[0], best, d[0] / best, d[0] / f[0], j[0] / f[0], d[1]))
    print("\nlimit readers (%d threads each unless named):" % threads)
    for (cache, n), r in results.items():
        print("  %-5s %-8d " % (cache, n) + "  ".join("%s %.4f" % (name, r[name][0]) for name in limits))
    print("\nsystem calls per message file (between N=%d and N=%d):" % (small, large))
    for name, calls in per_message.items():
        print("  %-6s " % name + "  ".join("%s %.3f" % (c, v) for c, v in calls.items() if v))
    print("\nfsyncs of one run at N=%d: %d with nothing new, %d making 30 new areas" % (
        small, fsyncs["full"], fsyncs["new"]))

    failures = []
    ratio = lambda r, a, b: r[a][0] / r[b][0]
    best = lambda r: min(r[name][0] for name in limits)
    for cache, n, target in (("warm", 100000, 1.15), ("cold", 100000, 1.25)):
        r = results.get((cache, n))
        if r and r["default"][0] / best(r) > target:
            failures.append("%s, N=%d: the default takes %.3f of the best limit reader's time "
                            "(target %.2f)" % (cache, n, r["default"][0] / best(r), target))
    r = results.get(("warm", 1000))
    if r and not args.new and ratio(r, "default", "floor") > 1.10:
        failures.append("warm, N=1000: the default takes %.3f of the floor's time (target 1.10)"
                        % ratio(r, "default", "floor"))
    r = results.get(("warm", 100000))
    if r and ratio(r, "-j 1", "floor") > 1.05:
        failures.append("warm, N=100000: -j 1 takes %.3f of the floor's time (target 1.05)"
                        % ratio(r, "-j 1", "floor"))
    for n, kib in ((100000, 8192), (MILLION, 40960)):
        r = results.get(("warm", n))
        if r and r["default"][1] > kib:
            failures.append("peak memory at N=%d: %d KiB (target %d MB)" % (n, r["default"][1], kib // 1024))
    for call in ("openat", "read", "close"):
        if per_message["-j 1"][call] > 1.001:
            failures.append("%.3f %s calls per message (target 1)" % (per_message["-j 1"][call], call))
    if per_message["-j 1"]["write"] > 0.01:
        failures.append("console writes per message: %.3f" % per_message["-j 1"]["write"])
    if args.seen:
        if report_seen(seen):
            failures.append("the case of the record missed a target (above)")
    print()
    for f in failures:
        print("MISSED: " + f)
    if not failures:
        print("all targets held")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
