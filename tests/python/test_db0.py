"""The Python module db0 against the tools: the table of archives that
tests/libdb0_test.cpp reads through the C API gives the same records, bytes
and errors here as through db0 list --json and db0 cat; a record streams in
bounded memory; extraction, packing, updating and checking do what the
commands do; calls run without the GIL.

Run from ctest, which sets DB0 (the tool), DB0_SAMPLE (db0-sample),
DB0_LIBRARY_ARCHIVES (the program that writes the table's other archives)
and PYTHONPATH (the package in the build tree)."""

import io
import json
import os
import subprocess
import sys
import threading
import time
import warnings

import pytest

import db0

DB0 = os.environ.get("DB0", "db0")
TABLE = [("sample.db0", "bytes"), ("game.db0", "bytes"), ("damaged.db0", "bytes"), ("japanese.db0", "cp932")]


def run_db0(cwd, *args):
    return subprocess.run([DB0, *args], cwd=cwd, capture_output=True)


def tool_lines(stderr):
    return [line[len("db0: "):] if line.startswith("db0: ") else line
            for line in stderr.decode("utf-8", "surrogateescape").splitlines()]


@pytest.fixture(scope="module")
def archives(tmp_path_factory):
    folder = tmp_path_factory.mktemp("archives")
    subprocess.run([os.environ["DB0_LIBRARY_ARCHIVES"], str(folder)], check=True)
    subprocess.run([os.environ["DB0_SAMPLE"], str(folder / "sample.db0")], check=True)
    return folder


@pytest.mark.parametrize("file,names", TABLE)
def test_records_are_those_db0_list_lists(archives, file, names):
    listed = [json.loads(line) for line in run_db0(archives, "list", file, "--json", "--names", names).stdout.splitlines()]
    listed = [r for r in listed if r["type"] == "record"]
    with db0.open(archives / file, names=names, strict=False) as archive:
        records = list(archive)
        assert len(archive) == len(listed)
    for record, entry in zip(records, listed):
        assert record.index + 1 == entry["index"]
        assert record.storage == entry["storage"]
        assert (record.file_size, record.block_size, record.data_offset) == (
            entry["file_size"], entry["stored_size"], entry["data_offset"])
        assert "0x%08x" % record.unexamined == entry["unexamined"]
        name = bytes.fromhex(entry["name_hex"]) if "name_hex" in entry else entry["name"].encode("utf-8")
        assert record.name == name


@pytest.mark.parametrize("file,names", TABLE)
def test_bytes_and_errors_are_those_of_db0_cat(archives, file, names):
    cat = run_db0(archives, "cat", file, "**", "--names", names)
    lenient = db0.open(archives / file, names=names, strict=False)
    strict = db0.open(archives / file, names=names)
    files = [r for r in lenient if r.output == "file"]
    assert b"".join(lenient.read(r) for r in files) == cat.stdout
    errors = []
    for record in files:
        try:
            assert strict.read(record) == lenient.read(record)
        except db0.DamagedError as e:
            errors += str(e).splitlines()
    assert errors == tool_lines(cat.stderr)
    assert lenient.problems == errors
    assert cat.returncode == (1 if errors else 0)
    if file == "damaged.db0":
        assert len(errors) == 2


def test_a_record_reads_as_a_seekable_file(archives):
    with db0.open(archives / "game.db0") as archive:
        whole = archive.read("data/monsters.csv")
        with archive.open("data/monsters.csv") as f:
            assert isinstance(f, io.BufferedIOBase) and f.seekable()
            assert f.read(100) == whole[:100]
            f.seek(-50, io.SEEK_END)
            assert f.read() == whole[-50:]
            f.seek(10)
            assert f.read(5) == whole[10:15]
            assert f.tell() == 15


def test_errors_carry_the_messages_of_the_tools(archives):
    missing = archives / "missing.db0"
    with pytest.raises(db0.FileError) as opened:
        db0.open(missing)
    assert tool_lines(run_db0(archives, "list", str(missing)).stderr) == [str(opened.value)]
    with db0.open(archives / "game.db0") as archive:
        with pytest.raises(KeyError) as lookup:
            archive["no/such.file"]
        assert isinstance(lookup.value, db0.NotFoundError)
        assert "no/such.file" not in archive and "readme.txt" in archive
        with pytest.raises(db0.NotFoundError):
            archive.read(next(r for r in archive if r.storage == "skipped"))
    with pytest.raises(db0.ArgumentError):
        db0.open(archives / "game.db0", names="klingon")
    notes = archives / "notes.txt"
    notes.write_bytes(b"no archive, just notes\n")
    with pytest.raises(db0.NotArchiveError) as foreign:
        db0.open(notes, strict=False)
    assert tool_lines(run_db0(archives, "list", str(notes)).stderr) == [str(foreign.value)]


def test_extracts_as_db0_unpack_and_stops_when_told(archives, tmp_path):
    (tmp_path / "lib").mkdir()
    (tmp_path / "tool").mkdir()
    calls = []
    with db0.open(archives / "game.db0") as archive:
        archive.extract(tmp_path / "lib", progress=lambda *p: calls.append(p))
        assert run_db0(archives, "unpack", "game.db0", "-C", str(tmp_path / "tool")).returncode == 0
        tree = lambda root: sorted((p.relative_to(root), p.read_bytes() if p.is_file() else None)
                                   for p in root.rglob("*"))
        assert tree(tmp_path / "lib") == tree(tmp_path / "tool")
        assert [c[0] for c in calls] == list(range(1, calls[0][1] + 1))
        (tmp_path / "stopped").mkdir()
        with pytest.raises(db0.CancelledError):
            archive.extract(tmp_path / "stopped", progress=lambda *p: False)
        assert len([p for p in (tmp_path / "stopped").rglob("*") if p.is_file()]) == 1
        with pytest.raises(ZeroDivisionError):
            archive.extract(tmp_path / "stopped", progress=lambda *p: 1 / 0)
        with pytest.raises(db0.NotFoundError):
            archive.extract(tmp_path / "lib", patterns=["nothing/*"])


def test_packs_updates_and_checks_as_the_commands_do(tmp_path):
    tree = tmp_path / "tree"
    (tree / "data").mkdir(parents=True)
    (tree / "data" / "table.csv").write_bytes(b"row,of,a,table\n" * 1000)
    (tree / "readme.txt").write_bytes(b"hello\n")
    out = tmp_path / "out.db0"
    packed = db0.pack(tree, out)
    assert (packed.files, packed.compressed) == (2, 1)
    assert db0.verify(out).records_checked == 2
    calls = []
    db0.verify(out, progress=lambda *p: calls.append(p))
    assert [(c[0], c[1], c[4]) for c in calls] == [(1, 2, b"data\\table.csv"), (2, 2, b"readme.txt")]
    with pytest.raises(db0.CancelledError):
        db0.verify(out, progress=lambda *p: False)
    (tree / "readme.txt").write_bytes(b"changed\n")
    updated = db0.update(out, tree)
    assert (updated.replaced, updated.unchanged) == (1, 1)
    with db0.open(out) as archive:
        assert archive.read("readme.txt") == b"changed\n"
    # Two mods in order into a new archive: the later one wins, a whiteout
    # removes, and the archive itself stays as it was.
    first, second = tmp_path / "first", tmp_path / "second"
    first.mkdir()
    second.mkdir()
    (first / "readme.txt").write_bytes(b"first\n")
    (second / "readme.txt").write_bytes(b"second\n")
    (second / "data").mkdir()
    (second / "data" / ".wh.table.csv").write_bytes(b"")
    before = out.read_bytes()
    modded = tmp_path / "modded.db0"
    layered = db0.update(out, first, second, output=modded)
    assert (layered.replaced, layered.removed) == (1, 1)
    assert out.read_bytes() == before
    with db0.open(modded) as archive:
        assert [r.path for r in archive] == ["readme.txt"]
        assert archive.read("readme.txt") == b"second\n"
    with pytest.raises(db0.ArgumentError):
        db0.update(out)
    with pytest.raises(db0.ArgumentError):  # a backup is of an update in place
        db0.update(out, first, output=tmp_path / "backed.db0", backup=True)
    assert not (tmp_path / "backed.db0").exists()
    with pytest.raises(db0.RefusedError) as refused:
        db0.pack(tmp_path / "none", out)
    tool = run_db0(tmp_path, "pack", str(tmp_path / "none"), "-o", str(out))
    assert str(refused.value).splitlines() == tool_lines(tool.stderr)


def test_names_that_do_not_convert_warn(tmp_path):
    tree = tmp_path / "tree"
    tree.mkdir()
    (tree / "\udcff.txt").write_bytes(b"x")  # a name that is not UTF-8
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        db0.pack(tree, tmp_path / "out.db0", names="cp932")
    assert [w.category for w in caught] == [db0.ArchiveWarning]


def test_the_gil_is_released_while_a_call_works(tmp_path):
    big = tmp_path / "big"
    big.mkdir()
    (big / "table.csv").write_bytes(b"a line of a large table\n" * (5 << 20))
    db0.pack(big, tmp_path / "big.db0")
    (big / "table.csv").unlink()
    took = []
    done = threading.Event()

    def work():
        with db0.open(tmp_path / "big.db0") as archive:
            start = time.perf_counter()
            archive.read("table.csv")
            took.append(time.perf_counter() - start)
        done.set()

    worker = threading.Thread(target=work)
    gap = 0.0
    last = time.perf_counter()
    worker.start()
    while not done.is_set():
        now = time.perf_counter()
        gap = max(gap, now - last)
        last = now
    worker.join()
    # Held through the read, the GIL would stop this thread for all of it.
    assert took[0] > 0.02
    assert gap < took[0] / 2


# The peak of the process's own memory: VmHWM (ru_maxrss would carry the
# parent's peak across the exec).
STREAM_SCRIPT = """
import sys
import db0
with db0.open(sys.argv[1]) as archive, archive.open("big.bin", buffer_size=1 << 20) as f:
    total = 0
    while True:
        piece = f.read(1 << 20)
        if not piece:
            break
        total += len(piece)
peak = next(line for line in open("/proc/self/status") if line.startswith("VmHWM:"))
print(total, int(peak.split()[1]) // 1024)
"""


@pytest.mark.parametrize("level", ["store"])
def test_streaming_a_1_gib_record_keeps_memory_under_64_mib(tmp_path, level):
    tree = tmp_path / "tree"
    tree.mkdir()
    with open(tree / "big.bin", "wb") as f:
        f.truncate(1 << 30)
    db0.pack(tree, tmp_path / "big.db0", level=level)
    (tree / "big.bin").unlink()
    try:
        r = subprocess.run([sys.executable, "-c", STREAM_SCRIPT, str(tmp_path / "big.db0")], capture_output=True,
                           check=True)
    finally:
        (tmp_path / "big.db0").unlink()  # a gigabyte that pytest would keep
    total, rss_mib = map(int, r.stdout.split())
    assert total == 1 << 30
    assert rss_mib < 64


def test_db0_cat_refuses_a_terminal_unless_forced(archives):
    import pty
    for args, status in ((["readme.txt"], 1), (["readme.txt", "--force"], 0)):
        primary, secondary = pty.openpty()
        try:
            r = subprocess.run([DB0, "cat", "sample.db0", *args], cwd=archives, stdout=secondary,
                               stderr=subprocess.PIPE)
        finally:
            os.close(secondary)
        shown = b""
        while status == 0:
            try:
                piece = os.read(primary, 4096)
            except OSError:  # the terminal's other side is closed: all read
                break
            if not piece:
                break
            shown += piece
        os.close(primary)
        assert r.returncode == status
        if status:
            assert tool_lines(r.stderr) == [
                "stdout: writing the records: is a terminal, which binary bytes can drive; redirect it, or give --force"]
        else:
            assert shown.replace(b"\r\n", b"\n") == b"A sample archive.\n"
