"""libdb0 from Python against the tools, interleaved rounds, medians
(bench/library.sh runs it; not part of the test suite):

- archive.read of every record against db0 cat of the same records to
  /dev/null (target: at least 90% of cat's throughput);
- Archive.extract against db0 unpack, into fresh folders (target: within 5%);
- db0.open of an archive of 200,000 records against db0 list of it (target:
  at most 1.2 times).

    python3 bench/library_bench.py DB0 LZO_ARCHIVE MANY_ARCHIVE WORK ROUNDS
"""

import os
import resource
import shutil
import statistics
import subprocess
import sys
import time

import db0

DB0, ARCHIVE, MANY, WORK, ROUNDS = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])

READ_ALL = """
import sys, db0
with db0.open(sys.argv[1]) as archive:
    n = sum(len(archive.read(r)) for r in archive if r.output == "file")
"""
EXTRACT = """
import sys, db0
with db0.open(sys.argv[1]) as archive:
    archive.extract(sys.argv[2])
"""
OPEN = """
import sys, db0
db0.open(sys.argv[1]).close()
"""


def timed(command, before=None):
    """Wall time and the CPU time (user + system) of one run."""
    if before:
        before()
    used = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    now = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, now.ru_utime - used.ru_utime + now.ru_stime - used.ru_stime


def fresh(folder):
    def make():
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        subprocess.run(["sync"], check=True)
    return make


def table(title, runs, unit_bytes=None):
    """runs: {name: (command, before)}; one warm-up round, then ROUNDS
    rounds of every command in turn."""
    times = {name: [] for name in runs}
    cpu = {name: [] for name in runs}
    for round_ in range(ROUNDS + 1):
        for name, (command, before) in runs.items():
            wall, used = timed(command, before)
            if round_:
                times[name].append(wall)
                cpu[name].append(used)
    print("\n### %s\n" % title)
    print("| run | median s | CPU s | %s" % ("MB/s |" if unit_bytes else ""))
    print("|---|---|---|%s" % ("---|" if unit_bytes else ""))
    medians = {name: statistics.median(t) for name, t in times.items()}
    for name, m in medians.items():
        rate = " %.0f |" % (unit_bytes / m / 1e6) if unit_bytes else ""
        print("| %s | %.3f | %.3f |%s" % (name, m, statistics.median(cpu[name]), rate))
    return medians


def main():
    python = sys.executable
    with db0.open(ARCHIVE) as archive:
        files = sum(r.file_size for r in archive if r.output == "file")
        count = len(archive)
    print("- archive %s: %d records, %d bytes of files" % (ARCHIVE, count, files))
    m = table("every record read: db0 cat against archive.read", {
        "db0 cat '**' > /dev/null": ([DB0, "cat", ARCHIVE, "**"], None),
        "python archive.read": ([python, "-c", READ_ALL, ARCHIVE], None),
    }, files)
    print("\narchive.read: %.0f%% of db0 cat's throughput (target: at least 90%%)"
          % (100 * m["db0 cat '**' > /dev/null"] / m["python archive.read"]))

    out_tool, out_lib = os.path.join(WORK, "tool"), os.path.join(WORK, "lib")
    m = table("extraction: db0 unpack against Archive.extract", {
        "db0 unpack -C": ([DB0, "unpack", ARCHIVE, "-C", out_tool], fresh(out_tool)),
        "python extract": ([python, "-c", EXTRACT, ARCHIVE, out_lib], fresh(out_lib)),
    }, files)
    print("\nArchive.extract: %+.1f%% of db0 unpack's time (target: within 5%%)"
          % (100 * (m["python extract"] / m["db0 unpack -C"] - 1)))

    with db0.open(MANY) as many:
        records = len(many)
    m = table("opening %d records: db0 list against db0.open" % records, {
        "db0 list > /dev/null": ([DB0, "list", MANY], None),
        "python db0.open": ([python, "-c", OPEN, MANY], None),
        "python, nothing opened": ([python, "-c", "import db0"], None),
    })
    print("\ndb0.open: %.2f times db0 list's time, Python's start included (target: at most 1.2)"
          % (m["python db0.open"] / m["db0 list > /dev/null"]))


main()
