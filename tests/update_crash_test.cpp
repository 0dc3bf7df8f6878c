// db0 update under faults: a write or a flush that fails (ENOSPC, EIO) at
// each step in turn, with cutting back failing too, and the process killed
// before or after each step. Whatever happens, the archive must afterwards
// be the old one as its readers see it (its directory and records) or the
// new one, and check clean. The update runs in a program of its own
// (tests/programs/update_under_faults.cpp), whose write hooks stand in for
// the system call at that step. The same holds for db0 revert, whose one
// write is the header's.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/archive_fields.h"
#include "support/game_archive.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"
#include "support/test_bytes.h"

namespace db0 {
namespace {

namespace fs = std::filesystem;
using namespace test;
using Bytes = std::vector<uint8_t>;

class UpdateUnderFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir.write_file(ARCHIVE_NAME, game.image);
        for (const auto& [path, contents] : game.tree)
            if (contents)
                ScratchDir::write_file_at(dir.path() / "gamedata" / path, *contents);
        // A stored record, an LZO1X one, and a file added that takes
        // several writes (stored: --level store, so that no run spends its
        // time compressing it).
        ScratchDir::write_file_at(dir.path() / "gamedata/readme.txt", bytes("a new readme\n"));
        ScratchDir::write_file_at(dir.path() / "gamedata/data/monsters.csv", compressible(50000));
        ScratchDir::write_file_at(dir.path() / "gamedata/music/new.ogg", noise(3 << 20, 9));
        old_fields = read_archive_fields(archive());

        const ProgramResult r = update("");
        ASSERT_EQ(r.status, 0) << r.err;
        new_fields = read_archive_fields(archive());
        ASSERT_FALSE(same_for_readers(old_fields, new_fields));
    }

    fs::path archive() const { return dir.path() / ARCHIVE_NAME; }

    // db0 update ARCHIVE gamedata --level store, with the faults of `plan`.
    ProgramResult update(const std::string& plan)
    {
        dir.write_file(ARCHIVE_NAME, game.image);
        return under_faults({plan, ARCHIVE_NAME, "gamedata"});
    }

    ProgramResult under_faults(std::vector<std::string> args)
    {
        ProgramOptions opt;
        opt.cwd = dir.path();
        opt.args = std::move(args);
        return run_program(UPDATE_UNDER_FAULTS_PATH, opt);
    }

    bool verifies()
    {
        ProgramOptions opt;
        opt.cwd = dir.path();
        opt.args = {"verify", ARCHIVE_NAME};
        return run_program(DB0_PATH, opt).status == 0;
    }

    GameArchive game = game_archive();
    ScratchDir dir;
    ArchiveFields old_fields;
    ArchiveFields new_fields;
};

TEST_F(UpdateUnderFaults, AFailedStepLeavesTheOldArchiveByteForByte)
{
    struct Case {
        const char* step;
        const char* error;
        const char* said;
    };
    const Case cases[] = {
        {"write", "ENOSPC", "No space left on device"},
        {"write", "EIO", "Input/output error"},
        {"flush", "EIO", "Input/output error"},
    };
    for (const Case& c : cases) {
        unsigned failed = 0;
        for (unsigned n = 1;; ++n) {
            const std::string fault = std::string(c.step) + ":" + std::to_string(n) + ":" + c.error;
            SCOPED_TRACE(fault);
            const ProgramResult r = update(fault);
            if (r.status == 0) {  // past the last such step: the fault never came
                EXPECT_TRUE(same_for_readers(read_archive_fields(archive()), new_fields));
                break;
            }
            ++failed;
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find(std::string(c.said) + "; the archive is as it was\n"), std::string::npos) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_TRUE(read_file(archive()) == game.image);
            EXPECT_TRUE(verifies());
            ASSERT_LT(n, 100u);
        }
        EXPECT_GE(failed, std::string(c.step) == "write" ? 4u : 2u) << c.step;
    }
}

TEST_F(UpdateUnderFaults, WhenCuttingBackFailsTooTheOldArchiveReadsTheSame)
{
    for (unsigned n = 1;; ++n) {
        const std::string fault = "write:" + std::to_string(n) + ":ENOSPC,truncate:1:EIO";
        SCOPED_TRACE(fault);
        const ProgramResult r = update(fault);
        if (r.status == 0)
            break;
        EXPECT_NE(r.err.find("with unread bytes left at its end"), std::string::npos) << r.err;
        EXPECT_TRUE(same_for_readers(read_archive_fields(archive()), old_fields));
        EXPECT_TRUE(verifies());
        ASSERT_LT(n, 100u);
    }
}

// Once the header's new word has been written, the disk may hold either
// word until a flush says otherwise: the new directory may only be cut off
// after the old word is back on the disk, or a crash could leave a header
// that points past the end of the file.
TEST_F(UpdateUnderFaults, TheNewDirectoryStaysUntilTheOldHeaderWordIsOnTheDisk)
{
    // Flush 1 is that of the appended bytes, flush 2 that of the header's
    // new word, flush 3 the first one after it.
    const ProgramResult r = update("flush:2:EIO,flush:3:EIO");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Input/output error; the header may point at the old directory or the new one, both whole"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(same_for_readers(read_archive_fields(archive()), old_fields));
    EXPECT_GT(fs::file_size(archive()), game.image.size());
    EXPECT_TRUE(verifies());
}

TEST_F(UpdateUnderFaults, AKillAtAnyPointLeavesTheOldArchiveOrTheNewOne)
{
    unsigned old_seen = 0, new_seen = 0;
    for (const char* step : {"write", "flush", "truncate"})
        for (const char* when : {"kill-before", "kill-after"})
            for (unsigned n = 1;; ++n) {
                const std::string fault = std::string(step) + ":" + std::to_string(n) + ":" + when;
                SCOPED_TRACE(fault);
                const ProgramResult r = update(fault);
                const ArchiveFields now = read_archive_fields(archive());
                if (r.status == 0) {
                    EXPECT_TRUE(same_for_readers(now, new_fields));
                    break;
                }
                EXPECT_EQ(r.signal, SIGKILL);
                const bool was_old = same_for_readers(now, old_fields);
                const bool was_new = same_for_readers(now, new_fields);
                EXPECT_TRUE(was_old || was_new);
                old_seen += was_old;
                new_seen += was_new;
                EXPECT_TRUE(verifies());
                // Its trailer went out before the header's word did.
                if (was_new) {
                    EXPECT_EQ(under_faults({"", ARCHIVE_NAME, "--revert"}).status, 0);
                    EXPECT_TRUE(same_for_readers(read_archive_fields(archive()), old_fields));
                }
                ASSERT_LT(n, 100u);
            }
    // The header's write is the point between the two.
    EXPECT_GE(old_seen, 8u);
    EXPECT_GE(new_seen, 2u);
}

// db0 revert under faults, from the new archive (version 1) back to the
// old one (version 0): its one write is the header's word, flushed, and
// the old word written back after a failure. Whatever happens, the archive
// must afterwards read as one of the two, and nothing else change.
class RevertUnderFaults : public UpdateUnderFaults {
protected:
    void SetUp() override
    {
        UpdateUnderFaults::SetUp();
        updated = read_file(archive());
    }

    ProgramResult revert(const std::string& plan)
    {
        dir.write_file(ARCHIVE_NAME, updated);
        return under_faults({plan, ARCHIVE_NAME, "--revert"});
    }

    // Nothing but the header's word may differ from the updated archive.
    void expect_only_the_word_changed()
    {
        Bytes now = read_file(archive());
        ASSERT_EQ(now.size(), updated.size());
        std::copy(updated.begin() + 4, updated.begin() + 8, now.begin() + 4);
        EXPECT_TRUE(now == updated);
    }

    Bytes updated;
};

TEST_F(RevertUnderFaults, AFailedStepLeavesTheArchiveByteForByte)
{
    for (const char* fault : {"write:1:ENOSPC", "write:1:EIO", "flush:1:EIO"}) {
        SCOPED_TRACE(fault);
        const ProgramResult r = revert(fault);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("; the archive is as it was\n"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(read_file(archive()) == updated);
        EXPECT_TRUE(verifies());
    }
    // Past its last step the revert goes through.
    EXPECT_EQ(revert("write:2:EIO,flush:2:EIO").status, 0);
    EXPECT_TRUE(same_for_readers(read_archive_fields(archive()), old_fields));
    expect_only_the_word_changed();
}

TEST_F(RevertUnderFaults, WhenTheOldWordCantBePutBackEitherBothVersionsAreWhole)
{
    const ProgramResult r = revert("flush:1:EIO,flush:2:EIO");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Input/output error; the header may point at the old directory or the new one, both whole"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(same_for_readers(read_archive_fields(archive()), new_fields));
    expect_only_the_word_changed();
    EXPECT_TRUE(verifies());
}

TEST_F(RevertUnderFaults, AKillAtAnyPointLeavesOneVersionOrTheOther)
{
    unsigned from_seen = 0, to_seen = 0;
    for (const char* step : {"write", "flush"})
        for (const char* when : {"kill-before", "kill-after"})
            for (unsigned n = 1;; ++n) {
                const std::string fault = std::string(step) + ":" + std::to_string(n) + ":" + when;
                SCOPED_TRACE(fault);
                const ProgramResult r = revert(fault);
                const ArchiveFields now = read_archive_fields(archive());
                expect_only_the_word_changed();
                EXPECT_TRUE(verifies());
                if (r.status == 0) {
                    EXPECT_TRUE(same_for_readers(now, old_fields));
                    break;
                }
                EXPECT_EQ(r.signal, SIGKILL);
                const bool was_from = same_for_readers(now, new_fields);
                const bool was_to = same_for_readers(now, old_fields);
                EXPECT_TRUE(was_from || was_to);
                from_seen += was_from;
                to_seen += was_to;
                ASSERT_LT(n, 100u);
            }
    EXPECT_GE(from_seen, 1u);
    EXPECT_GE(to_seen, 2u);
}

}  // namespace
}  // namespace db0
