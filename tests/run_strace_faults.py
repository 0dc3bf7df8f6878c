#!/usr/bin/env python3
"""Extracts a fixture archive (written by tests/programs/fault_fixture.cpp)
with db0unpack and `db0 unpack -j 4` while strace makes one system call
fail, for every row of a table of calls, errors and call positions, and
checks what a user would see:

- the program ends by itself (no signal, no hang) with the exit status its
  manual documents;
- stdout is exactly the clean run's, or the start of it when the failure
  hit the archive's opening or its directory, or stdout itself (db0
  unpack leaves out the lines of the records it names as failed: it says
  "OK" once a record is written);
- every record whose file differs from the clean run's is named on stderr
  (or was never reached, the run having ended at an archive-wide failure);
- nothing is written outside the scratch folder, and the archive is
  unchanged.

Then 10 runs are killed (SIGKILL) at random moments, and each is followed
by a clean run over the same folder, which must leave the clean tree.

strace counts a position (`when=N`) per thread: N is the thread's N-th call
of that kind. Positions are taken after the dynamic loader's calls (a
failure there keeps the program from starting at all, which is the
system's failure, not the program's), from the clean run's own trace.

Usage: tests/run_strace_faults.py [BUILD_DIR] (default build/release)
Needs strace. Prints one line per failed case and "N passed, N failed".
"""

import concurrent.futures
import hashlib
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SYSCALLS = {
    "openat": ["EACCES", "EMFILE", "ENOSPC", "EINTR", "EIO"],
    "mkdirat": ["EACCES", "ENOSPC", "EIO", "EINTR"],
    "read": ["EIO", "EINTR", "EAGAIN"],
    "pread64": ["EIO", "EINTR", "EAGAIN"],
    "write": ["ENOSPC", "EIO", "EINTR", "EAGAIN"],
    "copy_file_range": ["EIO", "ENOSPC", "EINTR"],
    "linkat": ["ENOSPC", "EIO", "EDQUOT"],
    "close": ["EIO", "EINTR"],
    "ftruncate": ["EIO", "ENOSPC", "EINTR"],
    "clone3": ["EAGAIN", "ENOMEM"],
    "mmap": ["ENOMEM", "EAGAIN"],
}
KILLS = 10
TIMEOUT = 60  # seconds for one run; a run that takes longer hangs
ARCHIVE = "gamedata.db0"


def tools(build):
    return {
        # A failure on one of `whole` (the archive; the output folder) ends
        # the run where it happens.
        "db0unpack": {"argv": [os.path.join(build, "db0unpack")], "prefix": "db0unpack: ", "whole": [ARCHIVE]},
        "db0 unpack -j 4": {"argv": [os.path.join(build, "db0"), "unpack", "-j", "4"], "prefix": "db0: ",
                            "whole": [ARCHIVE, "."], "ok_after_write": True},
    }


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def snapshot(root):
    """Every entry below root: relative path -> 'D', 'L:target' or a file's hash."""
    tree = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            if os.path.islink(path):
                tree[rel] = "L:" + os.readlink(path)
            elif os.path.isdir(path):
                tree[rel] = "D"
            else:
                tree[rel] = "F:%d:%s" % (os.path.getsize(path), sha256(path))
    return tree


class Scratch:
    """sandbox/run, holding a copy of the archive: the run writes in run/,
    and anything else that appears in the sandbox leaked."""

    def __init__(self, base, archive):
        self.sandbox = tempfile.mkdtemp(dir=base)
        self.run = os.path.join(self.sandbox, "run")
        os.mkdir(self.run)
        shutil.copyfile(archive, os.path.join(self.run, ARCHIVE))

    def outside(self):
        return [n for n in os.listdir(self.sandbox) if n != "run"]

    def tree(self):
        t = snapshot(self.run)
        t.pop(ARCHIVE, None)
        return t

    def remove(self):
        shutil.rmtree(self.sandbox, ignore_errors=True)


def run(argv, cwd, timeout=TIMEOUT):
    try:
        p = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        return p.returncode, p.stdout, p.stderr.decode("utf-8", "replace"), False
    except subprocess.TimeoutExpired as e:
        return None, e.stdout or b"", (e.stderr or b"").decode("utf-8", "replace"), True


def positions(trace_path, syscall_names):
    """Per syscall, the call positions worth a fault: after the main
    thread's calls up to the end of the dynamic loader, counted per thread
    as strace does. The loader has ended when, after the C library's rseq
    call and the relocations, it unmaps its cache of library paths."""
    line_re = re.compile(r"^(\d+)\s+([a-z0-9_]+)\(")
    main = None
    loader_done = False
    seen_rseq = False
    before = {s: 0 for s in syscall_names}
    counts = {}  # (tid, syscall) -> calls
    with open(trace_path) as f:
        for line in f:
            m = line_re.match(line)
            if not m:
                continue
            tid, name = int(m.group(1)), m.group(2)
            if main is None:
                main = tid
            if tid == main and not loader_done:
                seen_rseq |= name == "rseq"
                loader_done = seen_rseq and name == "munmap"
                if name in before:
                    before[name] += 1
                continue
            if name in before:
                counts[(tid, name)] = counts.get((tid, name), 0) + 1
    result = {}
    for s in syscall_names:
        first = before[s] + 1
        main_calls = counts.get((main, s), 0)
        others = [n for (tid, name), n in counts.items() if name == s and tid != main]
        last = max([before[s] + main_calls] + others)
        if last < first:
            continue
        picks = {first, first + 1, first + 2, (first + last) // 2, last - 1, last}
        if others:
            picks.add(max(others) // 2)
        result[s] = sorted(p for p in picks if first <= p <= last)
    return result


def problem_lines(err, prefix):
    return [l for l in err.splitlines() if l.startswith(prefix) and ": warning: " not in l]


def is_subsequence(part, whole):
    rest = iter(whole)
    return all(any(p == w for w in rest) for p in part)


def check(tool, clean, code, out, err, hung, tree, outside, archive_ok, stderr_failed):
    """What is wrong with one faulty run, as a list of reasons. With
    `stderr_failed`, a write to stderr itself failed for good: the line it
    carried is lost, and with it maybe the name of a record."""
    wrong = []
    prefix = tool["prefix"]
    if hung:
        return ["hung (killed after %d s)" % TIMEOUT]
    if code < 0:
        wrong.append("ended by signal %d" % -code)
    lines = err.splitlines()
    foreign = [l for l in lines if not l.startswith(prefix)]
    if foreign:
        wrong.append("stderr lines not the tool's own: %r" % foreign[:3])
    problems = problem_lines(err, prefix)
    # A failure on the archive or the output folder as a whole ends the run
    # where it happens; one of stdout ends the progress lines only.
    ended_early = any(l.startswith(prefix + w + ": ") for l in problems for w in tool["whole"])
    stdout_failed = any(l.startswith(prefix + "stdout: ") for l in problems)
    not_opened = any(l.startswith(prefix + ARCHIVE + ": opening the archive: ") for l in problems)
    if prefix == "db0unpack: ":
        expected = 0 if not_opened else 1
    else:
        expected = 1 if problems else 0
    if code >= 0 and code != expected:
        wrong.append("exit status %d, documented %d" % (code, expected))
    if not_opened and (out or tree):
        wrong.append("the archive was not opened, yet something was printed or written")
    expected_out = clean["out"]
    if tool.get("ok_after_write"):
        kept = [l for l in clean["out"].split(b"\n")
                if not any((": " + l.decode("utf-8", "replace")[: -len("...OK")] + ": ") in p for p in problems)]
        expected_out = b"\n".join(kept)
    if tool.get("ok_after_write") and stderr_failed and is_subsequence(out.split(b"\n"), expected_out.split(b"\n")):
        # A record whose failure went unsaid (stderr failed) has no line.
        expected_out = out
    if out != expected_out:
        if not ended_early and not stdout_failed:
            wrong.append("stdout differs from the clean run's, with no failure of the archive or stdout reported")
        elif not expected_out.startswith(out):
            wrong.append("stdout is not the start of the clean run's")
    # Every record whose file is not as in the clean run is named, or was
    # never reached.
    printed = set(out.decode("utf-8", "replace").splitlines())
    for path in sorted(set(clean["tree"]) | set(tree)):
        if clean["tree"].get(path) == tree.get(path):
            continue
        if path not in clean["tree"]:
            wrong.append("%s: written, but not by the clean run" % path)
            continue
        name = clean["names"].get(path)
        if name is None:
            # A folder the clean run made for the records below it: those
            # records are checked themselves.
            continue
        named = any((": " + name + ": ") in l for l in problems)
        reached = (name + "...OK") in printed
        if not named and not stderr_failed and (reached or stdout_failed or not ended_early):
            wrong.append("%s differs from the clean run's, and stderr does not name %s" % (path, name))
    if outside:
        wrong.append("written outside the scratch folder: %r" % outside)
    if not archive_ok:
        wrong.append("the archive changed")
    return wrong


def clean_run(tool, archive, base, syscall_names=None):
    """The run without faults: what every faulty run is held against. With
    `syscall_names`, traced, to find the call positions worth a fault."""
    s = Scratch(base, archive)
    trace = os.path.join(s.sandbox, "trace")
    argv = (["strace", "-f", "-qq", "-o", trace] if syscall_names else []) + tool["argv"]
    t0 = time.time()
    code, out, err, hung = run(argv, s.run)
    seconds = time.time() - t0
    if hung or code < 0 or not out:
        sys.exit("clean run of %s failed: %s" % (tool["argv"], err))
    tree = s.tree()
    # Which file each progress line's record writes.
    names = {}
    for line in out.decode("utf-8", "replace").splitlines():
        name = line[: -len("...OK")] if line.endswith("...OK") else line
        parts = [p for p in name.split("\\") if p not in ("", ".")]
        if parts:
            names[os.path.join("gamedata", *parts)] = name
    clean = {"code": code, "out": out, "err": err, "tree": tree, "names": names, "seconds": seconds}
    if syscall_names:
        clean["positions"] = positions(trace, syscall_names)
    s.remove()
    return clean


def fault_case(tool, clean, archive, digest, base, syscall, error, when):
    s = Scratch(base, archive)
    # One trace file per thread (-ff), so that no call is split in two
    # lines by another thread's.
    traces = os.path.join(s.sandbox, "traces")
    os.mkdir(traces)
    argv = ["strace", "-ff", "-qq", "-o", os.path.join(traces, "t"), "-e", "trace=" + syscall,
            "-e", "inject=%s:error=%s:when=%d" % (syscall, error, when)] + tool["argv"]
    code, out, err, hung = run(argv, s.run)
    stderr_failed = False
    if syscall == "write" and error not in ("EINTR", "EAGAIN"):
        for name in os.listdir(traces):
            with open(os.path.join(traces, name)) as f:
                stderr_failed |= any(l.startswith("write(2,") and "(INJECTED)" in l for l in f)
    shutil.rmtree(traces)
    tree = s.tree()
    wrong = check(tool, clean, code, out, err, hung, tree, s.outside(),
                  sha256(os.path.join(s.run, ARCHIVE)) == digest, stderr_failed)
    s.remove()
    return wrong, err


def kill_case(tool, clean, archive, digest, base, delay):
    s = Scratch(base, archive)
    p = subprocess.Popen(tool["argv"], cwd=s.run, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    time.sleep(delay)
    p.send_signal(signal.SIGKILL)
    p.wait()
    code, out, err, hung = run(tool["argv"], s.run)
    wrong = []
    if hung or code != clean["code"]:
        wrong.append("the rerun ended with %s, the clean run with %d" % ("a hang" if hung else code, clean["code"]))
    if s.tree() != clean["tree"]:
        wrong.append("the rerun did not give the clean tree")
    if out != clean["out"]:
        wrong.append("the rerun's stdout differs from the clean run's")
    if s.outside():
        wrong.append("written outside the scratch folder")
    if sha256(os.path.join(s.run, ARCHIVE)) != digest:
        wrong.append("the archive changed")
    s.remove()
    return wrong


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release")
    if shutil.which("strace") is None:
        sys.exit("strace is not installed")
    start = time.time()
    # Hundreds of trees are made and removed: memory is much faster than a
    # disk for that (TMPDIR, when set, decides).
    scratch_root = os.environ.get("TMPDIR") or ("/dev/shm" if os.access("/dev/shm", os.W_OK) else None)
    base = tempfile.mkdtemp(prefix="db0-faults-", dir=scratch_root)
    passed = failed = 0
    try:
        small = os.path.join(base, "small.db0")
        large = os.path.join(base, "large.db0")
        fixture = os.path.join(build, "tests", "fault-fixture")
        subprocess.run([fixture, "small", small], check=True)
        subprocess.run([fixture, "large", large], check=True)
        digests = {small: sha256(small), large: sha256(large)}

        jobs = []
        for tool_name, tool in tools(build).items():
            clean = clean_run(tool, small, base, list(SYSCALLS))
            for syscall, errors in SYSCALLS.items():
                for when in clean["positions"].get(syscall, []):
                    for error in errors:
                        jobs.append((tool_name, tool, clean, syscall, error, when))
        workers = max(2, len(os.sched_getaffinity(0)))
        with concurrent.futures.ThreadPoolExecutor(workers) as pool:
            futures = {pool.submit(fault_case, tool, clean, small, digests[small], base, syscall, error, when):
                       (tool_name, syscall, error, when)
                       for tool_name, tool, clean, syscall, error, when in jobs}
            for future in concurrent.futures.as_completed(futures):
                tool_name, syscall, error, when = futures[future]
                wrong, err = future.result()
                if wrong:
                    failed += 1
                    more = " (and %d more)" % (len(wrong) - 3) if len(wrong) > 3 else ""
                    print("FAILED %s, %s:error=%s:when=%d: %s%s"
                          % (tool_name, syscall, error, when, "; ".join(wrong[:3]), more))
                    for line in err.splitlines()[:8]:
                        print("    stderr: " + line)
                else:
                    passed += 1
        print("fault injection: %d runs of calls, errors and positions, in %.0f s" % (len(jobs), time.time() - start))

        seed = int(os.environ.get("DB0_KILL_SEED", str(int(time.time()))))
        rng = random.Random(seed)
        kill_start = time.time()
        references = {name: clean_run(tool, large, base) for name, tool in tools(build).items()}
        for i in range(KILLS):
            tool_name = list(tools(build))[i % 2]
            tool = tools(build)[tool_name]
            clean = references[tool_name]
            duration = clean["seconds"]
            delay = rng.uniform(0, duration)
            wrong = kill_case(tool, clean, large, digests[large], base, delay)
            if wrong:
                failed += 1
                print("FAILED %s killed after %.3f s of %.3f (seed %d): %s"
                      % (tool_name, delay, duration, seed, "; ".join(wrong)))
            else:
                passed += 1
        print("kills: %d runs killed at random moments and rerun (seed %d) in %.0f s"
              % (KILLS, seed, time.time() - kill_start))
    finally:
        shutil.rmtree(base, ignore_errors=True)
    print("strace faults: %.0f s in all" % (time.time() - start))
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
