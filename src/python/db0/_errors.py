"""The errors of the db0 package: one class per libdb0 status, each a
db0.Error, whose text is the message the db0 tool prints (without its
"db0: "), one line per problem."""


class Error(Exception):
    """Anything libdb0 reports as failed."""


class ArgumentError(Error, ValueError):
    """A call made wrongly: an unknown code page or level, a record out of range."""


class FileError(Error, OSError):
    """The system failed to open, read or write a file."""


class DamagedError(Error):
    """The archive is damaged where the call needed it."""


class NotFoundError(Error, KeyError):
    """No record has that path, or a pattern matched no record."""

    def __str__(self):
        return Exception.__str__(self)


class NoMemoryError(Error, MemoryError):
    """Memory ran short."""


class CancelledError(Error):
    """A progress callback asked to stop."""


class RefusedError(Error):
    """Refused as the tools refuse it; nothing was written."""


class FailedError(Error):
    """A run that went on past problems, which the message lists."""


class NotArchiveError(Error):
    """The file can't be an archive of this kind at all (a tar, a zip, an empty file)."""


class ArchiveWarning(UserWarning):
    """Something to know that fails nothing (a name that did not convert)."""
