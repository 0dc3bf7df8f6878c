"""Reading and writing gamedata.db0 archives with the engine of the db0 tool.

    import db0
    with db0.open("gamedata.db0") as archive:
        for record in archive:
            print(record.path, record.file_size)
        table = archive.read("data/monsters.csv")

man 3 libdb0 describes the library underneath; every call that reads,
expands or writes runs without the GIL.
"""

import io
import os
import warnings

from . import _db0
from ._errors import (
    ArchiveWarning,
    ArgumentError,
    CancelledError,
    DamagedError,
    Error,
    FailedError,
    FileError,
    NoMemoryError,
    NotArchiveError,
    NotFoundError,
    RefusedError,
)

__all__ = [
    "open", "pack", "update", "verify", "Archive", "Record", "PackResult", "UpdateResult", "VerifyResult",
    "Error", "ArgumentError", "FileError", "DamagedError", "NotFoundError", "NoMemoryError", "CancelledError",
    "RefusedError", "FailedError", "NotArchiveError", "ArchiveWarning",
]
__version__ = _db0.library_version


def _path_bytes(path):
    """A record path as the library takes it: str as UTF-8 (with the bytes
    of surrogate escapes), bytes as they are."""
    if isinstance(path, bytes):
        return path
    return path.encode("utf-8", "surrogateescape")


def _warn(line):
    warnings.warn(line, ArchiveWarning, stacklevel=3)


# One record of the directory, in directory order: index, name (bytes as
# stored), path (where extraction writes it: str, with surrogate escapes for
# bytes that are not UTF-8), output ("file", "folder", "nothing"), storage
# ("stored", "lzo1x", "skipped"), file_size, block_size, data_offset,
# unexamined.
Record = _db0.Record


class _RecordFile(io.RawIOBase):
    """A record's bytes as a seekable file, streamed in bounded memory."""

    def __init__(self, reader, name):
        super().__init__()
        self._reader = reader
        self.name = name

    def readable(self):
        return True

    def seekable(self):
        return True

    def readinto(self, buffer):
        return self._reader.readinto(buffer)

    def tell(self):
        return self._reader.tell()

    def seek(self, offset, whence=io.SEEK_SET):
        if whence == io.SEEK_CUR:
            offset += self._reader.tell()
        elif whence == io.SEEK_END:
            offset += self._reader.length()
        elif whence != io.SEEK_SET:
            raise ValueError("whence must be 0, 1 or 2")
        if offset < 0:
            raise ValueError("negative seek position %d" % offset)
        self._reader.seek(offset)
        return offset


class Archive:
    """An open archive: len() records, iteration over them, archive[path]."""

    def __init__(self, path, names="bytes", strict=True, cache_bytes=0):
        self._archive = _db0.Archive(os.fspath(path), names, strict, cache_bytes)
        self.path = os.fspath(path)

    def close(self):
        self._archive.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __len__(self):
        return self._archive.count()

    def __iter__(self):
        return iter(self._archive.records())

    def __getitem__(self, path):
        return self._archive.record(self._index(path))

    def __contains__(self, path):
        try:
            self._index(path)
        except NotFoundError:
            return False
        return True

    @property
    def problems(self):
        """What a lenient archive met so far, by opening and by reading."""
        return self._archive.problems()

    def _index(self, record):
        if type(record) is Record:
            return record.index
        return self._archive.find(_path_bytes(record))

    def read(self, record):
        """The bytes extraction writes for a record (a Record or its path)."""
        return self._archive.read(self._index(record))

    def open(self, record, buffer_size=io.DEFAULT_BUFFER_SIZE):
        """A record's bytes as a seekable binary file, read in bounded memory."""
        index = self._index(record)
        raw = _RecordFile(_db0.Reader(self._archive, index), self._archive.record(index).path)
        return io.BufferedReader(raw, buffer_size)

    def extract(self, dest, patterns=None, progress=None, keep=False, dry_run=False, jobs=0):
        """Extracts into dest/gamedata as db0 unpack -C dest does. progress is
        called as progress(done, total, bytes_done, bytes_total, name) before
        each record; returning False stops the run (CancelledError)."""
        self._archive.extract(os.fspath(dest), None if patterns is None else list(patterns), progress, _warn,
                              keep, dry_run, jobs)


def open(path, names="bytes", strict=True, cache_bytes=0):  # noqa: A001 - db0.open, as io.open
    """Opens an archive. names: the code page of its names, as db0's --names
    takes it; strict: damage is an error (else it is read as extraction
    reads it, and kept in Archive.problems)."""
    return Archive(path, names, strict, cache_bytes)


class VerifyResult(tuple):
    __slots__ = ()
    records_checked = property(lambda self: self[0])


class PackResult(tuple):
    __slots__ = ()
    files = property(lambda self: self[0])
    folders = property(lambda self: self[1])
    compressed = property(lambda self: self[2])
    file_bytes = property(lambda self: self[3])
    archive_bytes = property(lambda self: self[4])


class UpdateResult(tuple):
    __slots__ = ()
    replaced = property(lambda self: self[0])
    added = property(lambda self: self[1])
    removed = property(lambda self: self[2])
    unchanged = property(lambda self: self[3])
    appended = property(lambda self: self[4])
    archive_bytes = property(lambda self: self[5])


def verify(path, progress=None):
    """Checks what an unpack would meet, writing nothing (DamagedError).
    progress is called as Archive.extract calls it, before each record;
    returning False stops the check (CancelledError)."""
    return VerifyResult(_db0.verify(os.fspath(path), progress))


def pack(src, out, level="fast", follow=False, force=False, threads=0, names="bytes", progress=None):
    """Packs the folder src into the archive out, as db0 pack does; an
    existing archive is replaced only with force."""
    return PackResult(_db0.pack(os.fspath(src), os.fspath(out), level, follow, force, threads, names, progress,
                                _warn))


def update(archive, *layers, output=None, remove=(), level="fast", dry_run=False, force=False, backup=False,
           any_base=False, fold_case=False, threads=0, names="bytes", progress=None):
    """Updates the archive from layers (folders or archives, applied in order,
    a later one winning), as db0 update does: in place, or into `output`."""
    if not layers:
        raise ArgumentError("update takes at least one layer")
    return UpdateResult(_db0.update(os.fspath(archive), [os.fspath(layer) for layer in layers],
                                    os.fspath(output) if output is not None else None, list(remove), level, dry_run,
                                    force, backup, any_base, fold_case, threads, names, progress, _warn))
