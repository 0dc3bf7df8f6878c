// The operating system, behind one interface: everything the library and
// the programs do with files, folders, cores, the standard streams and the
// tables of code pages that differs between Linux and Windows. Code outside this module includes no
// system header and calls no system function for these things.
//
// The design is the same on both systems. Folders are handles: a folder is
// opened once and everything below it is reached from its handle, one name
// at a time, so the process's current directory is never changed, paths of
// any length work, and nothing is resolved against a path that someone
// could have changed in between. On Linux a handle is a directory
// descriptor (openat, mkdirat); on Windows it is the folder's absolute
// "\\?\" path, built once from the folder the run started in, and every
// call is a wide-character one, so that no path length limit applies.
//
// Errors are values. Every function that can fail gives back an error code:
// an errno value (ENOENT, EEXIST, ...), the same on both systems, so that
// callers can test for the few that change what they do; on Windows the
// system's codes are translated, and a code with no errno counterpart is
// kept as itself (error_text() still names it). Nothing here prints.
//
// Names given to these functions are one component each, as the archive's
// names are split: no separator, never "." or "..". Paths (`path`
// parameters) are relative to the current folder unless absolute, with "/"
// between components. The text of names and paths is the system's own: on
// Linux any bytes, taken as they are; on Windows UTF-8, which the calls
// turn into UTF-16 (text that is not UTF-8 fails with EILSEQ). A program
// that takes names as bytes, as the archive's names are, converts them
// with name_from_bytes() first.
//
// ---- The second seam: src/mount/ (Linux only) ----
// The mount (FUSE) is built on Linux alone, so it calls Linux itself instead
// of asking this module, which Windows implements too. Its system calls are
// kept in three files:
// - mount/system_calls.cpp, all that the FUSE-free core (the tree, the
//   reads, the cache) asks of the system: the tree's hash seed (getrandom,
//   else clock_gettime and getpid), the archive's length and time at the
//   mount (fstat), reads at an offset of a served descriptor (pread), and
//   the spill files (O_TMPFILE, else mkostemp and unlink; posix_fallocate;
//   mmap, munmap);
// - mount/mount_session.cpp, the serving process: the unmounting signals
//   blocked (pthread_sigmask), the mountpoint resolved and checked and
//   /dev/fuse looked at (realpath, stat, statx for a mount point there
//   already, access and geteuid for who may use FUSE), the default owner (getuid,
//   getgid), the pid of the mount line (getpid), and --daemon's hand-over
//   (pipe2, fork, read, write, waitpid, setsid, chdir, dup2 onto /dev/null);
// - mount/unmount_watcher.cpp, the signals taken from a signalfd and its
//   stop from an eventfd, both polled, and the unmount (umount2 as root,
//   geteuid, else fusermount3 -u run by posix_spawnp, its stderr read from
//   a pipe).
// libfuse3 is called from fuse_driver.cpp, size_notifier.cpp and
// mount_session.cpp. Linux's types and limits are in the mount's
// interfaces: struct stat and struct statvfs with timespec (the kernel's
// answers, mount/mounted_archive.h), uid_t, gid_t, mode_t and pid_t
// (mount/archive_mount.h), sigset_t (mount/unmount_watcher.h), a File's
// native() as a descriptor (ReadAnswer::fd, for splicing), the open
// flags a FUSE open carries (O_ACCMODE, fuse_driver.cpp), names of at most
// 255 bytes, Linux's NAME_MAX (MAX_COMPONENT, mount/mount_tree.h), and
// memory from std::aligned_alloc (mount/page_buffer.h), which MinGW lacks.
// ---- end of the second seam ----
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace db0::platform {

// ---------------------------------------------------------------------------
// The system

#ifdef _WIN32
inline constexpr bool WINDOWS = true;
#else
inline constexpr bool WINDOWS = false;
#endif

// ---------------------------------------------------------------------------
// Errors

// What an error code means, for a message ("No such file or directory").
std::string error_text(int error);

// ---------------------------------------------------------------------------
// Files

// An open file: owns a descriptor (Linux) or a handle (Windows) and closes
// it when it goes. A file may be read and written from several threads at
// once: every read and write here takes its offset, or appends.
class File {
public:
    File() = default;
    explicit File(intptr_t native) : native_(native) {}
    File(File&& o) noexcept : native_(o.release()) {}
    File& operator=(File&& o) noexcept
    {
        if (this != &o) {
            close();
            native_ = o.release();
        }
        return *this;
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    // Closes the file; an error from that close is lost (use close()).
    ~File() { close(); }

    bool valid() const { return native_ != INVALID; }
    // The descriptor or HANDLE, for this module's own use.
    intptr_t native() const { return native_; }
    intptr_t release() { return std::exchange(native_, INVALID); }
    // Closes the file and returns 0 or the error the close reported (on
    // some file systems a delayed write fails only here); EBADF when it
    // holds none.
    int close() { return valid() ? close_native(release()) : EBADF; }

    static constexpr intptr_t INVALID = -1;

private:
    // The one part that differs between the systems: closing the
    // descriptor or HANDLE, whatever the outcome, and returning 0 or the
    // error.
    static int close_native(intptr_t native);

    intptr_t native_ = INVALID;
};

struct ReadResult {
    size_t got = 0;  // bytes read before the end of the file or an error
    int error = 0;   // the error of a failed read, 0 at a clean end
};

// Reads up to `len` bytes at `offset` into `dst`, retrying short reads;
// stops at the end of the file or at an error. An offset past the end
// reads nothing, cleanly.
ReadResult read_at(const File& file, uint64_t offset, void* dst, size_t len);

// Writes all of `data` at the end of what was written so far (the file
// position). Returns 0 or the error of the failed write.
int write_all(const File& file, const void* data, size_t len);

// Writes all of `data` at `offset`, leaving the file position where it is.
int write_at(const File& file, uint64_t offset, const void* data, size_t len);

// Sets the file's size: a longer file is extended with zeros, which cost
// no disk where the file system keeps holes.
int set_size(const File& file, uint64_t size);

// Copies up to `len` bytes of `from` at `offset` to the file position of
// `to`, inside the kernel where the system can (Linux: copy_file_range, no
// trip through a buffer, shared extents on file systems that can). Returns
// the bytes copied: it stops early at the end of `from` and at any error,
// and returns 0 where the system has no such copy, so the caller always
// goes on with read_at and write_all, which report what went wrong.
uint64_t copy_range(const File& from, uint64_t offset, const File& to, uint64_t len);

// Puts the file's written bytes and its size on the disk (Linux:
// fdatasync): once it returns 0, a crash keeps everything written before
// it. Returns 0 or an error.
int flush_to_disk(const File& file);

// Makes `to`, an empty file open for writing, a copy of all of `from` that
// shares its extents where the file system can (Linux: the FICLONE ioctl;
// btrfs and XFS can, ext4 can't). Returns 0, or an error when the system
// or the file system can't (EOPNOTSUPP, EXDEV, EINVAL, ...); the caller
// then copies the bytes (copy_range, then read_at and write_all).
int clone_file(const File& from, const File& to);

// Gives `to` the permissions of `from` (Linux: the 0777 bits of its mode),
// as a copy that should be no more open than its original. Nothing to do
// on Windows, where a new file takes its folder's. Returns 0 or an error.
int copy_permissions(const File& from, const File& to);

enum class FileKind { regular, folder, link, pipe, socket, device, other };

// Tells one file from another, whatever names lead to it.
struct FileId {
    uint64_t device = 0;
    uint64_t number = 0;
    bool operator==(const FileId&) const = default;
};

struct FileInfo {
    FileKind kind = FileKind::other;
    uint64_t size = 0;  // of a regular file
    FileId id;
    // No one may write it by its permissions (Linux: no write bit is set;
    // Windows: the read-only attribute). What its owner asked for, even
    // where a privileged process could write it all the same.
    bool read_only = false;
};

// What the open `file` is. Returns 0 or an error.
int file_info(const File& file, FileInfo& out);

// The file's size now, or UINT64_MAX when it can't be told.
uint64_t file_size(const File& file);

// ---------------------------------------------------------------------------
// Folders

// An open folder: what every name below it is resolved against. Owns its
// handle; Folder::current() stands for the process's current folder.
class Folder {
public:
    Folder() = default;
    Folder(Folder&&) noexcept;
    Folder& operator=(Folder&&) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder();

    // The process's current folder. On Linux it follows the process's
    // current directory; on Windows it is that folder's path when called.
    static Folder current();

    bool valid() const;
    // Another handle on the same folder, for another thread. Returns an
    // invalid folder and sets `error` when that fails.
    Folder duplicate(int& error) const;

#ifdef _WIN32
    explicit Folder(std::wstring path) : path_(std::move(path)) {}
    // The folder's absolute path, "\\?\" form, with no separator at its end.
    const std::wstring& path() const { return path_; }

private:
    std::wstring path_;
#else
    explicit Folder(int fd) : fd_(fd) {}
    int fd() const { return fd_; }

private:
    int fd_ = -1;
#endif
};

struct FolderOptions {
    // Create it (mode 0777 less the umask on Linux) when nothing of that
    // name exists.
    bool create = false;
    // A link in its place is followed; without, opening it fails.
    bool follow_link = true;
    // The folder will be listed: that needs read permission, where
    // reaching the names below it needs only search permission.
    bool list = false;
};

// Opens the folder `path`.
Folder open_folder(const std::string& path, const FolderOptions& options, int& error);

// Opens the folder `name` in `parent`, creating it first when asked and it
// does not exist. Returns an invalid folder and sets `error` on failure
// (ENOTDIR when a file of that name exists).
Folder open_folder_in(const Folder& parent, std::string_view name, const FolderOptions& options, int& error);

// True when `folder` holds no entry and tells names apart at least as
// finely as name_key() does (on Linux: the folder does not fold letter
// case). Only then are names with distinct keys certain to be distinct
// files: no link that was there before can make two names one, and no two
// names differ only where the system does not look.
bool folder_holds_nothing(const Folder& folder);

// The names in `folder`, "." and ".." left out, in no particular order.
// Returns 0 or the error that stopped the listing.
int list_folder(const Folder& folder, std::vector<std::string>& names);

// What `name` in `folder` is; with `follow_link`, what a link there leads
// to. Returns 0 or an error.
int entry_info(const Folder& folder, std::string_view name, bool follow_link, FileInfo& out);

// What `folder` itself is (its FileId, to tell it from others). Returns 0
// or an error.
int folder_info(const Folder& folder, FileInfo& out);

// What `path` is, links followed. Returns 0 or an error.
int path_info(const std::string& path, FileInfo& out);

// The absolute form of `path` (relative to the current folder), for a
// path that is to be used from another folder. "." and ".." are resolved
// on Windows; on Linux they stay, as links may give ".." another meaning.
std::string absolute_path(const std::string& path);

// ---------------------------------------------------------------------------
// Names

// Whether file names are bytes, taken as they are (Linux), so that
// name_from_bytes() and name_to_bytes() change nothing.
inline constexpr bool NAMES_ARE_BYTES = !WINDOWS;

// The file name that the name bytes of an archive stand for, for a program
// that takes names as bytes: on Linux the bytes themselves; on Windows the
// bytes read in the system's ANSI code page, as the system's byte-string
// ("A") functions read them, given as UTF-8. A byte that is no character
// of the code page gets its stand-in, as there.
void name_from_bytes(std::string_view bytes, std::string& out);

// The other way, for writers of archives: the bytes that stand for the file
// name `name` (the text of list_folder()). Returns false when the ANSI code
// page lacks a character of it (Windows), so that no byte string gives the
// name back; `out` then holds the system's best fit.
bool name_to_bytes(std::string_view name, std::string& out);

// Whether the system gives the name `component` (as bytes: a device name
// is ASCII in every code page) a meaning of its own, so that no file of
// that name can be made: on Windows a device name (CON, PRN, AUX, NUL,
// COM1..COM9, LPT1..LPT9, CONIN$, CONOUT$, in any letter case, also with
// an extension, as "nul.txt") and a name that ends in a dot or a space,
// which Windows drops, so that two names are one file. Never on Linux.
bool reserved_name(std::string_view component);

// Whether the system takes two names that differ only in letter case for
// one file (Windows does, in every folder it makes).
inline constexpr bool NAMES_FOLD_CASE = WINDOWS;

// A key of the name `component` (the text of create_file()) that is equal
// for names that can be one file: the name itself on Linux; on Windows the
// name in upper case. Returns false when no key can tell (Windows: a name
// with "~" may be another file's short 8.3 name).
bool name_key(std::string_view component, std::string& key);

// ---------------------------------------------------------------------------
// Opening files

// Opens `path` in `folder` for reading: one name or a relative path
// ("a/b/c"), or an absolute path, which ignores `folder`. Without
// `follow_link`, a link as the last component is not followed and the open
// fails. A folder is refused (EISDIR). Opening never waits: a named pipe
// with no writer opens, and its reads then fail.
File open_for_reading(const Folder& folder, const std::string& path, bool follow_link, int& error);

// Opens the existing regular file `path` (links followed) for reading and
// writing at offsets, to change it in place: nothing is created, truncated
// or moved. A folder is refused (EISDIR), and so is anything else but a
// regular file (EINVAL); a named pipe opens without waiting first.
File open_for_update(const std::string& path, int& error);

enum class Create {
    truncate,   // create, or empty what exists
    exclusive,  // fail with EEXIST when anything of that name exists, a link included
};

// Creates the file `name` in `folder` for writing (mode 0666 less the
// umask on Linux).
File create_file(const Folder& folder, std::string_view name, Create how, int& error);

// A new file that takes the place of `target` only when it is complete:
// it is written beside the target, in the same folder, and renamed over it
// by commit(), after its bytes are on the disk, so that a crash or a
// failure leaves the old file or the new one, never a part. Where the
// system allows it the file has no name at all until then (Linux
// O_TMPFILE), so not even a killed process leaves it behind; elsewhere it
// has a hidden name, removed when the object goes uncommitted.
class PendingFile {
public:
    PendingFile() = default;
    // Moving hands the file and its hidden name over, whatever the system.
    PendingFile(PendingFile&& o) noexcept
        : folder_(std::move(o.folder_)), file_(std::move(o.file_)), base_(std::move(o.base_)),
          temp_name_(std::exchange(o.temp_name_, {})), committed_(o.committed_), renaming_failed_(o.renaming_failed_)
    {
    }
    PendingFile& operator=(PendingFile&&) = delete;
    ~PendingFile();

    // Creates the file for `target` (mode 0666 less the umask on Linux).
    // `target` must name a file: a folder, "." or ".." is refused (EISDIR).
    static PendingFile create(const std::string& target, int& error);

    bool valid() const { return file_.valid(); }
    const File& file() const { return file_; }
    // Flushes the file to the disk and renames it over the target,
    // replacing any file of that name; then closes it. A regular file it
    // replaces hands the new one its permissions and (Linux, where the
    // process may set it) its owner and group. Returns 0 or an error,
    // after which the target is as it was.
    int commit();
    // The same, but only where nothing of the target's name exists: else
    // fails with EEXIST, the target as it was.
    int commit_new();
    // After a failed commit: whether the file was whole on the disk and
    // only putting it in the target's place failed (the rename).
    bool renaming_failed() const { return renaming_failed_; }

private:
    int put_in_place(bool replace);

    Folder folder_;
    File file_;
    std::string base_;        // the target's name in its folder
    std::string temp_name_;   // the file's hidden name, empty while it has none
    bool committed_ = false;
    bool renaming_failed_ = false;
};

// A file of an output tree that appears under its name only once it is
// whole, so that a failed write, a full disk or a kill never leaves a part
// of it where a later run would take it for the file: written nameless on
// Linux (O_TMPFILE), so that not even a killed process leaves anything;
// elsewhere (Windows, file systems without it) under a hidden name in the
// same folder, removed when the object goes uncommitted. commit() then
// gives it its name. Costs one call more per file than create_file (the
// link or the rename); an existing file costs a few more.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(OutputFile&& o) noexcept
        : folder_(std::exchange(o.folder_, nullptr)), file_(std::move(o.file_)), name_(std::move(o.name_)),
          hidden_(std::move(o.hidden_)), how_(o.how_), close_failed_(o.close_failed_)
    {
    }
    OutputFile& operator=(OutputFile&&) = delete;
    // Uncommitted: removes what it wrote.
    ~OutputFile();

    // Starts the file `name` in `folder` (mode 0666 less the umask on
    // Linux), which must outlive it. With Create::exclusive it fails with
    // EEXIST when anything of that name exists (a link included), and
    // nothing is made.
    static OutputFile create(const Folder& folder, std::string_view name, Create how, int& error);

    bool valid() const { return file_.valid(); }
    const File& file() const { return file_; }

    // Gives the file its name and closes it. What is there by that name
    // goes as create_file would have treated it: with Create::exclusive
    // anything there now fails the commit (EEXIST) and stays; with
    // Create::truncate a folder fails it (EISDIR), a file that may not be
    // written too (EACCES; Windows: the read-only attribute), and another
    // file is replaced whole, at once, keeping its permissions (Windows:
    // its attributes); what is not a file itself (a link, a device) is
    // written through, as opening it would (not at once). Returns 0 or an
    // error: then nothing of the new file is left (but after a failed
    // close, failed_in_close(), which may come once the file has its name:
    // it is removed again, and what it replaced is gone).
    int commit();
    bool failed_in_close() const { return close_failed_; }

private:
    OutputFile(const Folder& folder, std::string_view name, Create how) : folder_(&folder), name_(name), how_(how) {}

    const Folder* folder_ = nullptr;
    File file_;
    std::string name_;
    std::string hidden_;  // its hidden name, empty while it has none
    Create how_ = Create::truncate;
    bool close_failed_ = false;
};

// ---------------------------------------------------------------------------
// The process

// The cores this process may run on (at least 1): an affinity mask such
// as taskset's limits it.
unsigned usable_cores();

// The program's arguments after argv[0], in the text of names and paths:
// on Windows read again from the wide command line, as UTF-8.
std::vector<std::string> arguments(int argc, char** argv);

// Whether `stream` (stdout or stderr) is a terminal.
bool is_terminal(std::FILE* stream);

// How many columns wide the terminal that `stream` (stdout or stderr)
// shows on is; 0 when it is no terminal or can't tell.
unsigned terminal_columns(std::FILE* stream);

// Whether the process is the only one attached to its console, with the
// console as its standard input: a console program started from Explorer,
// whose window closes as it ends (Windows). Never on Linux.
bool alone_in_console();

// Waits until a key is pressed in the console (Windows), after saying so
// on the console: for alone_in_console(), so that its window stays until
// what the program said has been read. Nothing on Linux.
void wait_for_key_press();

// Makes `stream` write its bytes as they are: on Windows a text stream
// would turn every "\n" into "\r\n". Nothing to do on Linux.
void set_binary(std::FILE* stream);

// Writes up to `len` bytes of `data` to the standard output in one call,
// past stdio and its buffer, bytes as they are: returns how many were
// written (0 when it took none), or -1 with `error` set. An interrupted
// call (EINTR) and a non-blocking output that is full (EAGAIN) come back as
// such, for the caller to retry.
long write_standard_output(const void* data, size_t len, int& error);

// Waits until the standard output takes bytes again (after EAGAIN).
// Returns 0, or the error that ended the wait.
int wait_for_standard_output();

// The same two for the standard error.
long write_standard_error(const void* data, size_t len, int& error);
int wait_for_standard_error();

// ---------------------------------------------------------------------------
// Interruptions
//
// A command that changes an archive takes the requests to stop it (Linux:
// SIGINT, SIGTERM, SIGHUP; Windows, through its console control handler:
// Ctrl+C, Ctrl+Break, the console closed, logoff, shutdown) as a failure
// like any other: while an InterruptionScope lives, the first one is only
// noted, and each step that moves a change forward asks
// check_interruption() first, so that the command undoes what it did and
// says so. A second request ends the process at once, as it would without
// a scope. A signal that was ignored when the scope began (nohup) stays
// ignored. On Windows a closing console ends the process a few seconds
// after the request; the handler holds it until the scope ends, within
// that time.

enum class Interruption { none, interrupt, terminate, hang_up };

// The error code of a step that did not run because an interruption came;
// error_text() names the interruption ("interrupted by SIGINT").
inline constexpr int INTERRUPTED = 0x40000000;

class InterruptionScope {
public:
    // Takes the requests, forgetting any that came before.
    InterruptionScope();
    // Gives them back to what handled them before.
    ~InterruptionScope();
    InterruptionScope(const InterruptionScope&) = delete;
    InterruptionScope& operator=(const InterruptionScope&) = delete;
};

// The first request that came while a scope lived, or none. Any thread.
Interruption interruption();

// What the request that came is called ("SIGINT"; Windows: "Ctrl+C",
// "Ctrl+Break", "the console closing", "logoff", "shutdown"), or "".
std::string interruption_name();

// INTERRUPTED once a request has come, else 0: what a writer asks before
// each step forward.
int check_interruption();

// ---------------------------------------------------------------------------
// Code pages

// The system's tables for a legacy code page, named by its number on
// Windows (932, 936, 949, 1252), to convert text between it and UTF-8: on
// Linux glibc's iconv ("CP932" and so on), on Windows the system's own.
// One object per thread: it keeps conversion state.
class CodepageText {
public:
    CodepageText() = default;
    CodepageText(CodepageText&& o) noexcept
        : codepage_(std::exchange(o.codepage_, 0)), to_utf8_(std::exchange(o.to_utf8_, nullptr)),
          from_utf8_(std::exchange(o.from_utf8_, nullptr))
    {
    }
    CodepageText& operator=(CodepageText&& o) noexcept;
    CodepageText(const CodepageText&) = delete;
    CodepageText& operator=(const CodepageText&) = delete;
    ~CodepageText();

    // The tables of `codepage`, or an invalid object with `error` set when
    // the system has none.
    static CodepageText open(unsigned codepage, int& error);
    bool valid() const { return codepage_ != 0; }

    // Replaces `out` with `text`, written in the code page, as UTF-8.
    // Returns false when `text` holds a sequence that is no character of
    // the code page or is cut short (then `out` holds anything).
    bool to_utf8(std::string_view text, std::string& out);
    // Replaces `out` with `utf8` written in the code page. Returns false
    // when `utf8` is not UTF-8 or holds a character the code page lacks.
    // Some tables stand in a near character for one they lack (glibc writes
    // U+00A5, the yen sign, as cp932's 0x5C): converting back tells.
    bool from_utf8(std::string_view utf8, std::string& out);

private:
    unsigned codepage_ = 0;
    void* to_utf8_ = nullptr;    // Linux: iconv descriptors; Windows needs none
    void* from_utf8_ = nullptr;
};

}  // namespace db0::platform
