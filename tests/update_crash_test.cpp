// db0 update under faults: a write or a flush that fails (ENOSPC, EIO) at
// each step in turn, with cutting back failing too, and the process killed
// before or after each step. Whatever happens, the archive must afterwards
// be the old one as its readers see it (its directory and records) or the
// new one, and check clean; from one layer folder or from several. With -o,
// the archive must stay byte for byte and the output be absent or the new
// archive whole. The update runs in a program of its own
// (tests/programs/update_under_faults.cpp), whose write hooks stand in for
// the system call at that step. The same holds for db0 revert, whose one
// write is the header's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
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

// Runs `run` with the process killed before, then after, each step of
// `steps` in turn, from the first on, until a run goes through (status
// 0); `check` looks at every run, told whether it was killed.
void kill_at_each_step(std::initializer_list<const char*> steps,
                       const std::function<ProgramResult(const std::string&)>& run,
                       const std::function<void(bool killed)>& check)
{
    for (const char* step : steps)
        for (const char* when : {"kill-before", "kill-after"})
            for (unsigned n = 1;; ++n) {
                const std::string fault = std::string(step) + ":" + std::to_string(n) + ":" + when;
                SCOPED_TRACE(fault);
                const ProgramResult r = run(fault);
                const bool killed = r.status != 0;
                if (killed) {
                    EXPECT_EQ(r.signal, SIGKILL);
                }
                check(killed);
                if (!killed)
                    break;
                ASSERT_LT(n, 100u);
            }
}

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
        // A second layer: a file over the first layer's, one over the
        // archive's, and a whiteout.
        ScratchDir::write_file_at(dir.path() / "mod/readme.txt", bytes("the mod's readme\n"));
        ScratchDir::write_file_at(dir.path() / "mod/data/items.csv", noise(70000, 3));
        ScratchDir::write_file_at(dir.path() / "mod/maps/.wh.level1_alias.bin", {});
        old_fields = read_archive_fields(archive());

        const ProgramResult r = update("");
        ASSERT_EQ(r.status, 0) << r.err;
        new_fields = read_archive_fields(result());
        ASSERT_FALSE(same_for_readers(old_fields, new_fields));
    }

    // Where the new archive goes.
    virtual fs::path result() const { return archive(); }

    fs::path archive() const { return dir.path() / ARCHIVE_NAME; }

    // The layers the update takes.
    virtual std::vector<std::string> layers() const { return {"gamedata"}; }

    // db0 update ARCHIVE LAYER... --level store, with the faults of `plan`.
    ProgramResult update(const std::string& plan)
    {
        dir.write_file(ARCHIVE_NAME, game.image);
        std::vector<std::string> args = {plan, ARCHIVE_NAME};
        for (const std::string& l : layers())
            args.push_back(l);
        return under_faults(args);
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

    void a_failed_step_leaves_the_old_archive()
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

    void cutting_back_that_fails_leaves_it_reading_the_same()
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

    void the_new_directory_stays_until_the_old_word_is_back()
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

    void a_kill_leaves_the_old_archive_or_the_new_one()
    {
        unsigned old_seen = 0, new_seen = 0;
        kill_at_each_step({"write", "flush", "truncate"}, [&](const std::string& f) { return update(f); },
                          [&](bool killed) {
                              const ArchiveFields now = read_archive_fields(archive());
                              if (!killed) {
                                  EXPECT_TRUE(same_for_readers(now, new_fields));
                                  return;
                              }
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
                          });
        // The header's write is the point between the two.
        EXPECT_GE(old_seen, 8u);
        EXPECT_GE(new_seen, 2u);
    }

    GameArchive game = game_archive();
    ScratchDir dir;
    ArchiveFields old_fields;
    ArchiveFields new_fields;
};

class TwoLayersUnderFaults : public UpdateUnderFaults {
protected:
    std::vector<std::string> layers() const override { return {"gamedata", "mod"}; }
};

// With -o, whatever happens, the archive stays as it was, byte for byte,
// and the output is absent or the new archive whole.
class OutputUnderFaults : public UpdateUnderFaults {
protected:
    std::vector<std::string> layers() const override { return {"gamedata", "mod", "-o", "out.db0"}; }
    fs::path result() const override { return dir.path() / "out.db0"; }

    ProgramResult update_to_output(const std::string& plan)
    {
        fs::remove(result());
        const ProgramResult r = update(plan);
        EXPECT_TRUE(read_file(archive()) == game.image);
        return r;
    }
};

TEST_F(UpdateUnderFaults, AFailedStepLeavesTheOldArchiveByteForByte)
{
    a_failed_step_leaves_the_old_archive();
}

TEST_F(TwoLayersUnderFaults, AFailedStepLeavesTheOldArchiveByteForByte)
{
    a_failed_step_leaves_the_old_archive();
}

TEST_F(UpdateUnderFaults, WhenCuttingBackFailsTooTheOldArchiveReadsTheSame)
{
    cutting_back_that_fails_leaves_it_reading_the_same();
}

TEST_F(TwoLayersUnderFaults, WhenCuttingBackFailsTooTheOldArchiveReadsTheSame)
{
    cutting_back_that_fails_leaves_it_reading_the_same();
}

// Once the header's new word has been written, the disk may hold either
// word until a flush says otherwise: the new directory may only be cut off
// after the old word is back on the disk, or a crash could leave a header
// that points past the end of the file.
TEST_F(UpdateUnderFaults, TheNewDirectoryStaysUntilTheOldHeaderWordIsOnTheDisk)
{
    the_new_directory_stays_until_the_old_word_is_back();
}

TEST_F(TwoLayersUnderFaults, TheNewDirectoryStaysUntilTheOldHeaderWordIsOnTheDisk)
{
    the_new_directory_stays_until_the_old_word_is_back();
}

TEST_F(UpdateUnderFaults, AKillAtAnyPointLeavesTheOldArchiveOrTheNewOne)
{
    a_kill_leaves_the_old_archive_or_the_new_one();
}

TEST_F(TwoLayersUnderFaults, AKillAtAnyPointLeavesTheOldArchiveOrTheNewOne)
{
    a_kill_leaves_the_old_archive_or_the_new_one();
}

TEST_F(OutputUnderFaults, AFailedStepLeavesNoOutput)
{
    for (const char* step : {"write:%u:ENOSPC", "write:%u:EIO", "flush:%u:EIO"}) {
        unsigned failed = 0;
        for (unsigned n = 1;; ++n) {
            char fault[32];
            std::snprintf(fault, sizeof fault, step, n);
            SCOPED_TRACE(fault);
            const ProgramResult r = update_to_output(fault);
            if (r.status == 0) {
                EXPECT_TRUE(same_for_readers(read_archive_fields(result()), new_fields));
                break;
            }
            ++failed;
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find("update-under-faults: out.db0: "), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("; nothing was written\n"), std::string::npos) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_FALSE(fs::exists(result()));
            ASSERT_LT(n, 100u);
        }
        EXPECT_GE(failed, 2u) << step;
    }
}

TEST_F(OutputUnderFaults, AKillAtAnyPointLeavesNoOutputOrTheNewArchive)
{
    unsigned none_seen = 0;
    kill_at_each_step({"write", "flush", "truncate"}, [&](const std::string& f) { return update_to_output(f); },
                      [&](bool killed) {
                          if (!killed) {
                              EXPECT_TRUE(same_for_readers(read_archive_fields(result()), new_fields));
                              return;
                          }
                          // Nothing beside it either: the new archive has no
                          // name until it is whole.
                          std::vector<std::string> left;
                          for (const auto& e : fs::directory_iterator(dir.path()))
                              left.push_back(e.path().filename().string());
                          std::sort(left.begin(), left.end());
                          EXPECT_EQ(left, (std::vector<std::string>{"gamedata", ARCHIVE_NAME, "mod"}));
                          ++none_seen;
                      });
    EXPECT_GE(none_seen, 6u);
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
    kill_at_each_step({"write", "flush"}, [&](const std::string& f) { return revert(f); }, [&](bool killed) {
        const ArchiveFields now = read_archive_fields(archive());
        expect_only_the_word_changed();
        EXPECT_TRUE(verifies());
        if (!killed) {
            EXPECT_TRUE(same_for_readers(now, old_fields));
            return;
        }
        const bool was_from = same_for_readers(now, new_fields);
        const bool was_to = same_for_readers(now, old_fields);
        EXPECT_TRUE(was_from || was_to);
        from_seen += was_from;
        to_seen += was_to;
    });
    EXPECT_GE(from_seen, 1u);
    EXPECT_GE(to_seen, 2u);
}

}  // namespace
}  // namespace db0
