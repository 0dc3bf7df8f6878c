// The operating system seam: the contract its header states, checked on a
// scratch folder, so that each system's side is held to the same results
// (the error codes callers act on, reads past the end, files that replace
// others only when complete).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>
#ifdef _WIN32
#include <atomic>

#include "platform/win32_native.h"
#else
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/platform.h"
#include "support/scratch_dir.h"
#include "support/test_bytes.h"

namespace db0 {
namespace {

namespace fs = std::filesystem;
using test::bytes;

// Opens the scratch folder as the handle the tests resolve names against. A failure is only
// recorded, because gtest's ASSERT macros need a function returning void; the test then goes on
// with whatever folder came back.
platform::Folder open_scratch(const test::ScratchDir& dir)
{
    int error = 0;
    platform::Folder f = platform::open_folder(dir.path().string(), {}, error);
    EXPECT_EQ(error, 0);
    return f;
}

TEST(Platform, FolderErrorsCallersActOn)
{
    test::ScratchDir dir;
    dir.write_file("file", bytes("x"));
    fs::create_directory(dir.path() / "folder");
    const platform::Folder top = open_scratch(dir);
    struct Case {
        const char* name;
        platform::FolderOptions options;
        int error;
    };
    // The rows share one folder and run in order: the first "created" row makes the folder that
    // the second one finds. Asking to create does not help where a file has the name, so "file"
    // gives ENOTDIR both ways.
    const Case cases[] = {
        {"folder", {}, 0},
        {"missing", {}, ENOENT},
        {"file", {}, ENOTDIR},
        {"file", {.create = true}, ENOTDIR},
        {"created", {.create = true}, 0},
        {"created", {.create = true}, 0},  // exists now: opened as it is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at -1 so that the rows expecting 0 pass only if the call itself stores 0 on
        // success.
        int error = -1;
        const platform::Folder f = platform::open_folder_in(top, c.name, c.options, error);
        EXPECT_EQ(error, c.error) << platform::error_text(error);
        EXPECT_EQ(f.valid(), c.error == 0);
    }
    // A valid handle alone does not show that the folder is on disk under its name.
    EXPECT_TRUE(fs::is_directory(dir.path() / "created"));
}

TEST(Platform, CreatingFiles)
{
    test::ScratchDir dir;
    dir.write_file("old", bytes("old contents"));
    fs::create_directory(dir.path() / "folder");
    const platform::Folder top = open_scratch(dir);
    struct Case {
        const char* name;
        platform::Create how;
        int error;
    };
    // Order matters here too: the first "kept" row creates the file that makes the second one
    // fail. With exclusive creation a folder in the way is reported as EEXIST, like a file, and
    // not as EISDIR.
    const Case cases[] = {
        {"new", platform::Create::truncate, 0},
        {"old", platform::Create::truncate, 0},
        {"kept", platform::Create::exclusive, 0},
        {"kept", platform::Create::exclusive, EEXIST},
        {"folder", platform::Create::exclusive, EEXIST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int error = -1;
        platform::File f = platform::create_file(top, c.name, c.how, error);
        EXPECT_EQ(error, c.error) << platform::error_text(error);
        if (f.valid()) {
            EXPECT_EQ(platform::write_all(f, "abc", 3), 0);
            // Closed explicitly to check its result, since some systems report a failed write only
            // at this point.
            EXPECT_EQ(f.close(), 0);
        }
    }
    // "old" held twelve bytes. Had it been opened without being cut to nothing, the three written
    // bytes would have left "abc contents".
    EXPECT_EQ(test::read_file(dir.path() / "old"), bytes("abc"));
    EXPECT_EQ(test::read_file(dir.path() / "kept"), bytes("abc"));
}

TEST(Platform, ReadingAtOffsetsAndSizes)
{
    test::ScratchDir dir;
    dir.write_file("data", bytes("0123456789"));
    fs::create_directory(dir.path() / "folder");
    const platform::Folder top = open_scratch(dir);
    int error = -1;
    const platform::File f = platform::open_for_reading(top, "data", true, error);
    ASSERT_TRUE(f.valid()) << platform::error_text(error);
    EXPECT_EQ(platform::file_size(f), 10u);
    struct Case {
        uint64_t offset;
        size_t len;
        std::string got;
    };
    // The file has ten bytes, so ten asked for at offset 6 give the four left, "6789", and a read
    // at offset 10 or far beyond gives none. A short read is no error: callers must look at `got`.
    // The last offset, 2^62, still fits a signed 64-bit file offset.
    const Case cases[] = {{0, 4, "0123"}, {6, 10, "6789"}, {10, 5, ""}, {uint64_t(1) << 62, 5, ""}};
    for (const Case& c : cases) {
        // Filled with '?' so that bytes counted in `got` but never stored show up as a difference.
        std::string buf(c.len, '?');
        const platform::ReadResult r = platform::read_at(f, c.offset, buf.data(), c.len);
        EXPECT_EQ(r.error, 0) << c.offset;
        EXPECT_EQ(buf.substr(0, r.got), c.got) << c.offset;
    }
    // Only the error is of interest, so the returned file is dropped. On Linux a plain read-only
    // open of a folder succeeds, so EISDIR has to come from a check beyond the open itself.
    platform::open_for_reading(top, "folder", true, error);
    EXPECT_EQ(error, EISDIR);
    platform::open_for_reading(top, "missing", true, error);
    EXPECT_EQ(error, ENOENT);
}

TEST(Platform, SizeCopyAndFolderListing)
{
    test::ScratchDir dir;
    dir.write_file("source", bytes("abcdefgh"));
    const platform::Folder top = open_scratch(dir);
    int error = 0;
    const platform::File from = platform::open_for_reading(top, "source", true, error);
    {
        const platform::File to = platform::create_file(top, "copy", platform::Create::truncate, error);
        ASSERT_TRUE(to.valid());
        // Whatever the kernel could not copy, the caller writes itself.
        const uint64_t copied = platform::copy_range(from, 2, to, 4);
        EXPECT_LE(copied, 4u);
        // copy_range may copy fewer bytes than asked, even none. If it copied one, "c", the rest
        // is the three bytes from source offset 3, "def". write_all takes no offset, so it has to
        // carry on right behind the copied part: the write position of `to` must have moved along
        // with the copy.
        std::string rest(4 - copied, '\0');
        platform::read_at(from, 2 + copied, rest.data(), rest.size());
        EXPECT_EQ(platform::write_all(to, rest.data(), rest.size()), 0);
        // Grows the file from four bytes to six; the two added bytes must read as zeros.
        EXPECT_EQ(platform::set_size(to, 6), 0);
    }
    // The length is given because a string built from the literal alone would end at its first
    // zero byte.
    EXPECT_EQ(test::read_file(dir.path() / "copy"), bytes(std::string("cdef\0\0", 6)));

    std::vector<std::string> names;
    EXPECT_EQ(platform::list_folder(top, names), 0);
    // A folder lists its names in no promised order. The comparison also shows that "." and ".."
    // are not among them.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"copy", "source"}));
    EXPECT_FALSE(platform::folder_holds_nothing(top));
    // Created only now, since the listing above would otherwise hold a third name.
    const platform::Folder empty = platform::open_folder_in(top, "empty", {.create = true}, error);
    EXPECT_TRUE(platform::folder_holds_nothing(empty));
}

TEST(Platform, PendingFileReplacesItsTargetOnlyWhenCommitted)
{
    test::ScratchDir dir;
    dir.write_file("target", bytes("old"));
    const std::string target = (dir.path() / "target").string();
    int error = 0;
    {
        // Goes out of scope without a commit, which must discard the written bytes and leave the
        // target as it was.
        platform::PendingFile dropped = platform::PendingFile::create(target, error);
        ASSERT_TRUE(dropped.valid()) << platform::error_text(error);
        EXPECT_EQ(platform::write_all(dropped.file(), "dropped", 7), 0);
    }
    EXPECT_EQ(test::read_file(dir.path() / "target"), bytes("old"));
    {
        platform::PendingFile kept = platform::PendingFile::create(target, error);
        ASSERT_TRUE(kept.valid());
        EXPECT_EQ(platform::write_all(kept.file(), "new!", 4), 0);
        // Overwrites one byte at offset 0 after the sequential write, making "new!" into "New!",
        // as one would fill in a header once the rest is known.
        EXPECT_EQ(platform::write_at(kept.file(), 0, "N", 1), 0);
        EXPECT_EQ(kept.commit(), 0);
    }
    EXPECT_EQ(test::read_file(dir.path() / "target"), bytes("New!"));
    // Neither the dropped nor the committed file may leave a temporary name beside the target.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path()))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"target"});

    // Paths ending in "." or ".." name a folder, never a file that could be replaced. They are
    // refused at creation, before anything is written, and not at commit.
    for (const std::string& bad : {dir.path().string() + "/.", dir.path().string() + "/.."}) {
        platform::PendingFile p = platform::PendingFile::create(bad, error);
        EXPECT_FALSE(p.valid());
        EXPECT_EQ(error, EISDIR) << bad;
    }
}

TEST(Platform, PendingFileCommittedAsNewNeverReplaces)
{
    test::ScratchDir dir;
    dir.write_file("taken", bytes("old"));
    int error = 0;
    {
        // Creation succeeds although the name is taken: commit_new is what finds the conflict.
        // After its EEXIST the pending file must still clean up after itself, which the listing at
        // the end checks.
        platform::PendingFile p = platform::PendingFile::create((dir.path() / "taken").string(), error);
        ASSERT_TRUE(p.valid());
        EXPECT_EQ(platform::write_all(p.file(), "new", 3), 0);
        EXPECT_EQ(p.commit_new(), EEXIST);
    }
    {
        platform::PendingFile p = platform::PendingFile::create((dir.path() / "free").string(), error);
        ASSERT_TRUE(p.valid());
        EXPECT_EQ(platform::write_all(p.file(), "new", 3), 0);
        EXPECT_EQ(p.commit_new(), 0);
    }
    EXPECT_EQ(test::read_file(dir.path() / "taken"), bytes("old"));
    EXPECT_EQ(test::read_file(dir.path() / "free"), bytes("new"));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path()))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"free", "taken"}));
}

// Asks this process to stop, as the system does for Ctrl+C: SIGINT
// (Linux); Windows: the console's Ctrl+C event, in a console of the
// process's own, or where there is none to be had (wine without a
// display), the handler called as the system would call it.
void press_ctrl_c()
{
#ifdef _WIN32
    ::AllocConsole();
    ::SetConsoleCtrlHandler(nullptr, FALSE);
    // A result of 0 means the event could not be sent. The handler then runs on another thread, as
    // it does when Windows calls it, and the join means it has finished before this returns. An
    // event that was sent arrives in its own time, so callers have to wait for it.
    if (::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) == 0)
        std::thread(platform::win32::on_console_control, CTRL_C_EVENT).join();
#else
    ::raise(SIGINT);
#endif
}

TEST(Platform, AnInterruptionIsNotedAndAskedFor)
{
    {
        // Must be alive before the request is made: without a scope, SIGINT would end the test
        // process.
        const platform::InterruptionScope scope;
        EXPECT_EQ(platform::check_interruption(), 0);
        press_ctrl_c();
        // Windows runs the handler on a thread of its own.
        for (int waited = 0; platform::interruption() == platform::Interruption::none && waited < 5000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The wait above gives up after 5000 steps of at least a millisecond, so a request that
        // never arrives fails here instead of hanging the test.
        EXPECT_EQ(platform::interruption(), platform::Interruption::interrupt);
        // The request comes back as an error code, so it can travel the same path as failed file
        // calls and be put into words by error_text.
        EXPECT_EQ(platform::check_interruption(), platform::INTERRUPTED);
        EXPECT_EQ(platform::error_text(platform::INTERRUPTED),
                  std::string("interrupted by ") + (platform::WINDOWS ? "Ctrl+C" : "SIGINT"));
    }
    // A new scope starts afresh.
    const platform::InterruptionScope scope;
    EXPECT_EQ(platform::check_interruption(), 0);
    EXPECT_EQ(platform::interruption_name(), "");
}

#ifdef _WIN32
// A closing console ends the process when the handler returns: it holds
// on until the scope, and so the undoing, has ended.
TEST(Platform, AClosingConsoleIsHeldUntilTheScopeEnds)
{
    // Atomic because the handler's thread sets it while the test's thread reads it.
    std::atomic<bool> returned{false};
    std::thread handler;
    {
        const platform::InterruptionScope scope;
        // Needs a thread of its own: the call blocks until the scope ends, and made on this thread
        // it would keep the scope from ever ending.
        handler = std::thread([&] {
            EXPECT_TRUE(platform::win32::on_console_control(CTRL_CLOSE_EVENT));
            returned = true;
        });
        for (int waited = 0; platform::interruption() == platform::Interruption::none && waited < 5000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(platform::interruption(), platform::Interruption::hang_up);
        EXPECT_EQ(platform::error_text(platform::INTERRUPTED), "interrupted by the console closing");
        // A second request goes on to the system's handler, which ends the process.
        EXPECT_FALSE(platform::win32::on_console_control(CTRL_C_EVENT));
        // Gives a handler that wrongly returns early the time to do so; checked at once, the flag
        // could be false by mere timing.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(returned);
    }
    // Joined only after the scope's block has closed. Inside it, the join would wait for the
    // handler while the handler waits for the scope.
    handler.join();
    EXPECT_TRUE(returned);
}
#else
// What a request does to a process, in a child of its own: the first one
// is noted, a second ends it, and once the scope is gone the signal does
// what it did before.
TEST(Platform, ASecondRequestOrOneAfterTheScopeEndsTheProcess)
{
    struct Case {
        const char* name;
        void (*child)();
        int signal;  // that ends the child, 0: it exits with 0
    };
    // Each child leaves through _exit, which skips the exit handlers and the flushing of output
    // buffers inherited from the parent. Status 3 marks a wrong interruption state. Where a signal
    // should end the child, reaching _exit(0) is the failure, as the parent then finds a normal
    // exit.
    const Case cases[] = {
        {"one request", [] {
             const platform::InterruptionScope scope;
             ::raise(SIGINT);
             ::_exit(platform::interruption() == platform::Interruption::interrupt ? 0 : 3);
         }, 0},
        {"two requests", [] {
             const platform::InterruptionScope scope;
             ::raise(SIGINT);
             ::raise(SIGINT);
             ::_exit(0);
         }, SIGINT},
        {"after the scope", [] {
             { const platform::InterruptionScope scope; }
             ::raise(SIGTERM);
             ::_exit(0);
         }, SIGTERM},
        {"ignored before the scope", [] {
             ::signal(SIGHUP, SIG_IGN);
             // A signal ignored beforehand, as nohup does with SIGHUP, must stay ignored: the
             // scope may not take it over, so nothing is noted.
             const platform::InterruptionScope scope;
             ::raise(SIGHUP);
             ::_exit(platform::interruption() == platform::Interruption::none ? 0 : 3);
         }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child never returns from this call. If it did, it would run on through the parent's
        // loop and fork children of its own.
        if (pid == 0)
            c.child();
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        if (c.signal != 0) {
            // Asserted first because WTERMSIG means something only for a process that a signal
            // ended; the same goes for WEXITSTATUS and a normal exit below.
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), c.signal);
        } else {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0);
        }
    }
}
#endif

// The names in `dir`, sorted; without `hidden`, leaving out the hidden
// names of output files being written (Windows has no nameless ones).
std::vector<std::string> names_in(const fs::path& dir, bool hidden = true)
{
    std::vector<std::string> names;
    // Searching backwards from position 0 can match only at the very start, so ".db0-1" counts as
    // hidden and "a.db0-1" does not.
    for (const auto& e : fs::directory_iterator(dir))
        if (const std::string n = e.path().filename().string(); hidden || n.rfind(".db0-", 0) != 0)
            names.push_back(n);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Platform, OutputFileTakesItsNameOnlyWhenWhole)
{
    enum class Before { nothing, file, folder, link };
    struct Case {
        const char* name;
        Before before;
        platform::Create how;
        bool commit;
        int create_error;
        int commit_error;
        const char* contents;  // of "out" afterwards (through a link), nullptr: none
    };
    // Conflicts show at two moments. Exclusive creation refuses a taken name at once with EEXIST,
    // while truncate meets a folder only at commit, with EISDIR. commit_error is compared only
    // where a file was created and committed, so the 0 in other rows checks nothing.
    const Case cases[] = {
        {"new, committed", Before::nothing, platform::Create::truncate, true, 0, 0, "new"},
        {"new, dropped", Before::nothing, platform::Create::truncate, false, 0, 0, nullptr},
        {"over a file", Before::file, platform::Create::truncate, true, 0, 0, "new"},
        {"over a file, dropped", Before::file, platform::Create::truncate, false, 0, 0, "old"},
        {"over a folder", Before::folder, platform::Create::truncate, true, 0, EISDIR, nullptr},
        {"over a link", Before::link, platform::Create::truncate, true, 0, 0, "new"},
        {"kept: nothing there", Before::nothing, platform::Create::exclusive, true, 0, 0, "new"},
        {"kept: a file", Before::file, platform::Create::exclusive, true, EEXIST, 0, "old"},
        {"kept: a folder", Before::folder, platform::Create::exclusive, true, EEXIST, 0, nullptr},
    };
    for (const Case& c : cases) {
        if (platform::WINDOWS && c.before == Before::link)
            continue;
        SCOPED_TRACE(c.name);
        test::ScratchDir dir;
        const fs::path out = dir.path() / "out";
        if (c.before == Before::file) {
            dir.write_file("out", bytes("old"));
            // Mode 0640, unlike the 0644 a new file gets under the common umask 022, so the check
            // at the end can tell whether the replacement took over the old file's permissions.
            fs::permissions(out, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        } else if (c.before == Before::folder) {
            fs::create_directory(out);
        } else if (c.before == Before::link) {
            dir.write_file("elsewhere", bytes("old"));
            fs::create_symlink("elsewhere", out);
        }
        // The yardstick for both later listings. While the file is being written no visible name
        // may be added, and afterwards only a committed "out" that was not there before may be.
        const auto names_before = names_in(dir.path());
        const platform::Folder top = open_scratch(dir);
        int error = -1;
        {
            platform::OutputFile f = platform::OutputFile::create(top, "out", c.how, error);
            EXPECT_EQ(error, c.create_error) << platform::error_text(error);
            if (f.valid()) {
                EXPECT_EQ(platform::write_all(f.file(), "new", 3), 0);
                EXPECT_EQ(names_in(dir.path(), false), names_before) << "named before it is whole";
                if (c.commit) {
                    EXPECT_EQ(f.commit(), c.commit_error) << platform::error_text(c.commit_error);
                }
            }
        }
        // Nothing else of it is left, whatever happened.
        EXPECT_EQ(names_in(dir.path()), c.before == Before::nothing && c.contents ? std::vector<std::string>{"out"}
                                                                                   : names_before);
        // For the link row this reads through "out" into "elsewhere", so finding "new" shows that
        // the link's target received the bytes.
        if (c.contents) {
            EXPECT_EQ(test::read_file(out), bytes(c.contents));
        }
        if (c.before == Before::link) {
            EXPECT_TRUE(fs::is_symlink(out)) << "a link is written through, as opening it would";
        }
        if (c.before == Before::file && !platform::WINDOWS) {
            EXPECT_EQ(fs::status(out).permissions(),
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        }
    }
}

TEST(Platform, OutputFileKeptFromANameTakenInTheMeantime)
{
    test::ScratchDir dir;
    const platform::Folder top = open_scratch(dir);
    {
        int error = -1;
        platform::OutputFile f = platform::OutputFile::create(top, "out", platform::Create::exclusive, error);
        ASSERT_TRUE(f.valid()) << platform::error_text(error);
        EXPECT_EQ(platform::write_all(f.file(), "new", 3), 0);
        // Takes the name after the exclusive creation found it free. The check made at creation is
        // therefore not enough: commit has to refuse by itself, without replacing the other file.
        dir.write_file("out", bytes("theirs"));
        EXPECT_EQ(f.commit(), EEXIST);
    }
    EXPECT_EQ(test::read_file(dir.path() / "out"), bytes("theirs"));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out"});
}

#ifdef _WIN32
// What a console shows of the programs' text: UTF-8 where it is UTF-8 (the
// programs' own words, converted names), and the ANSI code page's reading
// where it is not (names as the archive stores them), run by run.
TEST(Console, ShowsUtf8AsUtf8AndOtherBytesAsTheAnsiCodePageReadsThem)
{
    // Expected text for bytes that are not UTF-8 is converted with the machine's own ANSI code
    // page, so the table does not assume a particular one.
    const auto ansi = [](std::string_view b) { return platform::win32::ansi_to_wide(b); };
    const struct {
        std::string bytes;
        std::wstring shown;
    } cases[] = {
        {"maps\\level1.bin...OK\n", L"maps\\level1.bin...OK\n"},
        {"\xe8\xa1\xa8\xe7\xa4\xba \xe2\x80\x94 ok", L"\u8868\u793a \u2014 ok"},  // 表示 — ok
        {"caf\xe9.txt", ansi("caf\xe9.txt")},
        {"db0: caf\xe9.txt: Acc\xc3\xa8s", ansi("db0: caf\xe9.txt: Acc") + L"\u00e8s"},
        {"cut \xe2\x80", ansi("cut \xe2\x80")},
        {"", L""},
    };
    // In the mixed row 0xE9 would open a three-byte UTF-8 sequence, but a dot follows, so it is
    // read as ANSI; the later C3 A8 is complete and becomes U+00E8. A sequence cut off at the end,
    // E2 80, is read as ANSI too.
    for (const auto& c : cases)
        EXPECT_EQ(platform::win32::console_text(c.bytes), c.shown) << c.bytes;
}
#endif

}  // namespace
}  // namespace db0
