// What a mount answers, without FUSE: attributes, reads in pieces, the size
// of a damaged block corrected once, records larger than the cache read
// from a spill file, large records read as they expand, and many readers
// of one record at once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "archivebuild/archive_builder.h"
#include "format/record_contents.h"
#include "platform/platform.h"
#include "support/mount_test_support.h"
#include "support/block_at_the_end.h"
#include "support/large_blocks.h"
#include "support/test_bytes.h"

namespace db0 {
namespace {

using namespace test;
using Bytes = std::vector<uint8_t>;

// Puts archives with sound, cut and mislabelled blocks behind a mount and asks it for attributes,
// opens and reads directly, with no kernel in between. A compressed record first reports the size
// it claims; expanding its block, in memory or into a spill file, finds the real length, which
// later attribute calls give. Several tests therefore depend on their order: ask, expand, ask
// again. The problems told and the cache's count of expansions show whether work was done once or
// repeated. Tests with threads check that readers arriving together share one expansion.
TEST(MountedArchive, AttributesFollowTheSettingsAndTheArchive)
{
    ArchiveBuilder b;
    b.add_file("maps\\a\\x.bin", bytes("12345"));
    b.add_file("maps\\b\\", {});
    b.add_file("top.txt", compressible(2000), CompressionLevel::fast);
    const Bytes image = b.finish();
    const ScratchDir scratch;
    ToldProblems told;
    struct Case {
        mode_t umask;
        mode_t file_mode;
        mode_t folder_mode;
    };
    // The umask takes bits away from 0444 for files and 0555 for folders, which hold no write bits
    // to begin with. With 0027 the group loses only a write bit it did not have, and others lose
    // everything, which gives 0440 and 0550.
    for (const Case c : {Case{0, 0444, 0555}, Case{0027, 0440, 0550}, Case{0777, 0, 0}}) {
        MountSettings settings;
        settings.uid = 1234;
        settings.gid = 5678;
        settings.umask = c.umask;
        auto m = open_mounted(scratch, image, told, settings);
        struct stat archive;
        // Read after opening, because open_mounted writes the archive. Its modification time, down
        // to the nanosecond, is the one the entries must show.
        ASSERT_EQ(::stat((scratch.path() / "gamedata.db0").c_str(), &archive), 0);
        const MountTree& t = m->tree();
        const uint32_t maps = t.lookup(ROOT_INO, "maps");
        const uint32_t x = t.lookup(t.lookup(maps, "a"), "x.bin");
        struct stat st;
        ASSERT_TRUE(m->attributes(x, st));
        EXPECT_EQ(st.st_mode, S_IFREG | c.file_mode);
        EXPECT_EQ(st.st_size, 5);
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(st.st_ino, x);
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 5678u);
        EXPECT_EQ(st.st_mtim.tv_sec, archive.st_mtim.tv_sec);
        EXPECT_EQ(st.st_mtim.tv_nsec, archive.st_mtim.tv_nsec);
        ASSERT_TRUE(m->attributes(maps, st));
        EXPECT_EQ(st.st_mode, S_IFDIR | c.folder_mode);
        EXPECT_EQ(st.st_nlink, 4u) << "2 + the folders a and b";
        ASSERT_TRUE(m->attributes(ROOT_INO, st));
        // 2 + the folder maps; top.txt is a file and adds no link.
        EXPECT_EQ(st.st_nlink, 3u);
        ASSERT_TRUE(m->attributes(t.lookup(ROOT_INO, "top.txt"), st));
        // The expanded length, although the archive holds the record compressed.
        EXPECT_EQ(st.st_size, 2000);
        // Both edges of the range: 0 stands for no entry, and inode_limit() is the first number
        // past the last one.
        EXPECT_FALSE(m->attributes(0, st));
        EXPECT_FALSE(m->attributes(t.inode_limit(), st));
    }
}

TEST(MountedArchive, ReadsComeInPiecesAndEndAtTheFilesEnd)
{
    // A stored record of 10 bytes of which the archive holds 4.
    ArchiveBuilder b;
    b.add_file("lzo.csv", compressible(3000), CompressionLevel::fast);
    b.add_file("folder\\", {});
    const ScratchDir scratch;
    ToldProblems told;
    auto m = open_mounted(scratch, with_block_at_the_end(b, "cut.bin", bytes("0123"), 10, 10), told);
    const MountTree& t = m->tree();
    const uint32_t cut = t.lookup(ROOT_INO, "cut.bin");
    const uint32_t lzo = t.lookup(ROOT_INO, "lzo.csv");
    struct Piece {
        uint64_t offset;
        size_t size;
        size_t from_fd;
        size_t zeros;
    };
    // An answer is clipped to the 10 claimed bytes and split at byte 4, where the archive ends.
    // Offset 0 with size 100 gives 4 bytes from the file and 6 zeros; offset 4 with size 3 lies
    // wholly in the missing part; offset 8 has only 2 zeros left. At 10 and beyond both counts are
    // 0 without an error, which is how the end of a file looks.
    for (const Piece p : {Piece{0, 100, 4, 6}, Piece{1, 2, 2, 0}, Piece{4, 3, 0, 3}, Piece{8, 100, 0, 2},
                          Piece{10, 5, 0, 0}, Piece{1000, 5, 0, 0}}) {
        const ReadAnswer a = m->read(cut, p.offset, p.size);
        EXPECT_EQ(a.error, 0);
        EXPECT_EQ(a.from_fd, p.from_fd) << p.offset;
        EXPECT_EQ(a.zeros, p.zeros) << p.offset;
        // Stored bytes are answered as a range of a descriptor, so none come from memory.
        EXPECT_EQ(a.from_memory, 0u);
    }
    // read_into joins the two parts, so a plain reader sees one run of 10 bytes.
    EXPECT_EQ(read_whole(*m, cut), "0123" + std::string(6, '\0'));
    const ReadAnswer a = m->read(lzo, 2990, 100);
    // 3000 - 2990 leaves 10 of the 100 bytes asked for. They come from memory, as the archive
    // holds them only in compressed form.
    EXPECT_EQ(a.from_memory, 10u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.memory), 10), text(compressible(3000)).substr(2990));
    EXPECT_EQ(m->read(lzo, 3000, 100).size(), 0u);
    // Errors are positive errno values in a ReadAnswer, while read_into returns them negated, as
    // read_whole expects.
    EXPECT_EQ(m->read(t.lookup(ROOT_INO, "folder"), 0, 1).error, EISDIR);
    EXPECT_EQ(m->read(ROOT_INO, 0, 1).error, EISDIR);
    EXPECT_EQ(m->read(t.inode_limit() + 5, 0, 1).error, ENOENT);
}

TEST(MountedArchive, BytesAppendedAfterTheMountAreNotPartOfACutShortBlock)
{
    // An LZO1X block the archive holds only in part, as its last bytes: its
    // missing part reads as zeros. When the archive then grows (db0 update
    // appends), the mount still serves the block as it was at the mount.
    const Bytes packed = lzo1x_compress(noise(4000, 7), CompressionLevel::fast);
    const Bytes held(packed.begin(), packed.begin() + packed.size() / 2);
    ArchiveBuilder b;
    b.add_file("first.txt", bytes("first"));
    const Bytes image = with_block_at_the_end(b, "cut.bin", held, 4000, uint32_t(packed.size()));
    ASSERT_FALSE(image.empty());

    // A second mount of the same image, whose file does not grow, gives the expected bytes. They
    // cannot be written out by hand, because the library decides what a cut block expands to.
    const ScratchDir before_scratch;
    ToldProblems before_told;
    auto before = open_mounted(before_scratch, image, before_told);
    const std::string expected = read_whole(*before, before->tree().lookup(ROOT_INO, "cut.bin"));

    const ScratchDir scratch;
    ToldProblems told;
    // Opened before the file grows, since the length at this moment is the one the mount has to
    // keep to.
    auto m = open_mounted(scratch, image, told);
    Bytes grown = image;
    // The bytes added are exactly the missing half. A mount that went by the file's present length
    // would find the block complete and serve other contents.
    grown.insert(grown.end(), packed.begin() + packed.size() / 2, packed.end());
    ScratchDir::write_file_at(scratch.path() / "gamedata.db0", grown);
    // The first read of this record in this mount, so its expansion meets the grown file and not a
    // copy cached earlier.
    EXPECT_EQ(read_whole(*m, m->tree().lookup(ROOT_INO, "cut.bin")), expected);
}

TEST(MountedArchive, ABlockThatExpandsShortCorrectsItsSizeOnceAndIsToldOnce)
{
    const Bytes packed = lzo1x_compress(compressible(3000), CompressionLevel::fast);
    ArchiveBuilder b;
    // Appending the block by hand gives its offset, so that the record can claim 5000 bytes for a
    // block that holds 3000.
    const uint32_t at = b.append_bytes(packed);
    b.add_record({"short.csv", at, 5000, uint32_t(packed.size())});
    b.add_file("other.csv", compressible(50000), CompressionLevel::fast);
    const ScratchDir scratch;
    ToldProblems told;
    MountSettings settings;
    // 3000 + 50000 is more than 52000, while each record fits alone, so reading one pushes out the
    // other.
    settings.cache_bytes = 52000;  // room for short.csv or other.csv, not both
    auto m = open_mounted(scratch, b.finish(), told, settings);
    const uint32_t ino = m->tree().lookup(ROOT_INO, "short.csv");
    struct stat st;
    m->attributes(ino, st);
    EXPECT_EQ(st.st_size, 5000) << "the record's word, until it is expanded";
    // The flag is set on the answer of the read that found the new length, and the same read again
    // no longer has it.
    EXPECT_TRUE(m->read(ino, 0, 10).resized);
    m->attributes(ino, st);
    EXPECT_EQ(st.st_size, 3000);
    EXPECT_FALSE(m->read(ino, 0, 10).resized);
    EXPECT_EQ(read_whole(*m, ino), text(compressible(3000)));
    // Expanded again after other.csv pushed it out of the cache: nothing
    // more is told.
    read_whole(*m, m->tree().lookup(ROOT_INO, "other.csv"));
    EXPECT_FALSE(m->read(ino, 0, 10).resized);
    // short.csv twice and other.csv once. The count proves that short.csv really was expanded
    // again, without which the check for a single told line would show nothing.
    EXPECT_EQ(m->cache().stats().expansions, 3u);
    const auto lines = told.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "short.csv: expanding the LZO1X block: block expands to 3000 bytes, not 5000");
}

// Six readers open a record whose block lies wholly past the end of the
// file, claiming 3.5 GiB, at the same moment. Each open waits for the one
// expansion; the new size is told once, before any open returns, and each
// reader is sent past the kernel's pages, so all of them see what
// extraction writes: nothing.
TEST(MountedArchive, OpensOfADamagedRecordAtOnceAllWaitForItsNewSizeToBeTold)
{
    ArchiveBuilder b;
    b.add_file("sound.csv", compressible(3000), CompressionLevel::fast);
    // The offset lies far beyond this small file, so not one byte of the block exists and the size
    // must drop from the claimed one to 0.
    b.add_record({"lost.csv", 0xF0000000u, 3761701023u, 5000});
    const ScratchDir scratch;
    ToldProblems told;
    auto m = open_mounted(scratch, b.finish(), told);
    const uint32_t lost = m->tree().lookup(ROOT_INO, "lost.csv");
    const uint32_t sound = m->tree().lookup(ROOT_INO, "sound.csv");
    // A sound record keeps its size, so there is nothing to tell and no callback is given, and its
    // pages may be cached. This open also accounts for the first of the two expansions counted at
    // the end.
    EXPECT_FALSE(m->open(sound, {}).direct);
    EXPECT_FALSE(m->resized(sound));

    std::atomic<int> tells = 0;
    std::atomic<bool> told_size = false;
    // Counts itself at the start and sets told_size only at the end. An open that returned while
    // this was still running would find the flag false.
    const auto tell = [&](uint64_t ino) {
        EXPECT_EQ(ino, lost);
        ++tells;
        // Late, so that an open that did not wait for it would be seen.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        told_size = true;
    };
    constexpr int READERS = 6;
    std::atomic<int> ready = 0, wrong = 0;
    std::vector<std::thread> readers;
    for (int r = 0; r < READERS; ++r)
        readers.emplace_back([&] {
            // A starting gate: each thread counts itself in and spins until all six are there, so
            // that the opens overlap instead of running one after another.
            ++ready;
            while (ready < READERS)
                std::this_thread::yield();
            const MountedArchive::Opening o = m->open(lost, tell);
            struct stat st;
            // The order matters: st_size is looked at only after attributes() has filled `st`.
            // Failures go into an atomic counter, which is compared once all threads have ended.
            if (!told_size || !o.direct || !m->attributes(lost, st) || st.st_size != 0 || read_whole(*m, lost) != "")
                ++wrong;
        });
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(tells, 1);
    // The record still counts as resized after the opens, so the news is kept as well as told.
    EXPECT_TRUE(m->resized(lost));
    EXPECT_EQ(m->cache().stats().expansions, 2u) << "sound.csv's and lost.csv's, once each";
    told.take();
}

TEST(MountedArchive, ARecordLargerThanTheCacheIsReadFromASpillFile)
{
    ArchiveBuilder b;
    b.add_file("big.csv", compressible(300000), CompressionLevel::fast);
    b.add_file("small.csv", compressible(2000), CompressionLevel::fast);
    const ScratchDir scratch;
    ToldProblems told;
    MountSettings settings;
    // Less than the 300000 bytes of big.csv and more than the 2000 of small.csv, so one record
    // spills and the other stays in memory.
    settings.cache_bytes = 100000;
    settings.spill_dir = scratch.path().string();
    auto m = open_mounted(scratch, b.finish(), told, settings);
    const uint32_t big = m->tree().lookup(ROOT_INO, "big.csv");
    const ReadAnswer a = m->read(big, 1000, 100);
    // A spilled record is answered like a stored one, as a range of a descriptor, only that the
    // descriptor is the spill file's.
    EXPECT_GE(a.fd, 0);
    EXPECT_EQ(a.from_fd, 100u);
    // Pieces of 65536 bytes give four full reads, one of 37856 and an empty one that ends the
    // loop.
    EXPECT_EQ(read_whole(*m, big, 65536), text(compressible(300000)));
    EXPECT_EQ(read_whole(*m, m->tree().lookup(ROOT_INO, "small.csv")), text(compressible(2000)));
    EXPECT_EQ(m->cache().stats().held_bytes, 2000u) << "only small.csv is in memory";
    // One for each record: the many reads of big.csv shared one spill file.
    EXPECT_EQ(m->cache().stats().expansions, 2u);
    EXPECT_TRUE(told.take().empty());
    EXPECT_EQ(scratch.outside_entries(), std::vector<std::string>{}) << "a spill file has no name";
}

// A large record in memory (the default cache) and in a spill file (a
// cache smaller than it).
std::vector<std::pair<std::string, MountSettings>> large_record_settings(const ScratchDir& scratch)
{
    MountSettings spill;
    spill.cache_bytes = 100000;
    // The spill files go into the caller's scratch directory, which therefore has to outlive the
    // mounts made with these settings.
    spill.spill_dir = scratch.path().string();
    return {{"in memory", MountSettings{}}, {"in a spill file", spill}};
}

TEST(MountedArchive, LargeRecordsReadAsTheWholeExpansionGivesThem)
{
    for (const LargeBlock& b : large_blocks()) {
        ArchiveBuilder builder;
        const uint32_t at = builder.append_bytes(b.block);
        // The same values as the record added below, kept so that the block can also be expanded
        // without the mount.
        const DirectoryRecord rec{"big.bin", at, b.file_size, uint32_t(b.block.size())};
        builder.add_record({"big.bin", at, b.file_size, uint32_t(b.block.size())});
        const Bytes image = builder.finish();
        const ScratchDir scratch;
        for (const auto& [where, settings] : large_record_settings(scratch)) {
            SCOPED_TRACE(b.name + ", " + where);
            ToldProblems told;
            auto m = open_mounted(scratch, image, told, settings);
            const uint32_t ino = m->tree().lookup(ROOT_INO, "big.bin");
            // What follows rests on this: only for a record expanded as a stream can an open be
            // answered before the expansion is done.
            ASSERT_TRUE(expands_as_stream(rec, image.size()));

            // What the block gives expanded whole, and its problems.
            HeapBuffer input, output;
            std::vector<std::string> expected_told;
            // Opens the archive a second time, apart from the mount, so the comparison shares no
            // state with what it checks.
            const ArchiveStream archive = [&] {
                int error = 0;
                return ArchiveStream::open(platform::Folder::current(), (scratch.path() / "gamedata.db0").string(),
                                           error);
            }();
            // Collects the problems in the form the mount's sink gives its lines, name first, so
            // that both lists can be compared whole, order and count included.
            const int64_t whole = expand_record(archive, rec, input, output, [&](std::string_view w, std::string r) {
                expected_told.push_back("big.bin: " + std::string(w) + ": " + r);
            });
            // A negative length means that the expansion failed, and it would also spoil the
            // pointer range built from `whole` below.
            ASSERT_GE(whole, 0);
            // An open is answered before the expansion, which it does not
            // wait for, and reads go past the page cache until its end.
            EXPECT_TRUE(m->open(ino, {}).direct);
            EXPECT_TRUE(told.take().empty()) << "opening expanded the record";
            EXPECT_EQ(read_whole(*m, ino, 65536), std::string(output.data(), output.data() + whole));
            EXPECT_EQ(told.take(), expected_told);
            struct stat st;
            m->attributes(ino, st);
            // read_whole went on to the end of the record, so by now the size must be the real one
            // and not the one claimed.
            EXPECT_EQ(uint64_t(st.st_size), uint64_t(whole));
            // Once the length is known, only a record whose claimed size was wrong is still sent
            // past the page cache.
            EXPECT_EQ(m->open(ino, {}).direct, uint64_t(whole) != b.file_size);
        }
    }
}

TEST(MountedArchive, ALargeRecordIsAnsweredBeforeItsExpansionEnds)
{
    // A sound block whose record claims one byte more: only the end of the
    // expansion finds it out.
    const Bytes contents = large_contents();
    const Bytes packed = lzo1x_compress(contents);
    ArchiveBuilder b;
    const uint32_t at = b.append_bytes(packed);
    b.add_record({"big.bin", at, uint32_t(contents.size() + 1), uint32_t(packed.size())});
    const Bytes image = b.finish();
    const ScratchDir scratch;
    for (const auto& [where, settings] : large_record_settings(scratch)) {
        SCOPED_TRACE(where);
        ToldProblems told;
        auto m = open_mounted(scratch, image, told, settings);
        const uint32_t ino = m->tree().lookup(ROOT_INO, "big.bin");
        // Asks for a range near the start, which can be answered once the expansion has passed
        // byte 8192. The answer is kept for go_on below.
        const ReadAnswer a = m->read(ino, 4096, 4096);
        ASSERT_EQ(a.size(), 4096u);
        Bytes got(4096);
        // Read a second time through read_into, which copies the bytes out whether they lie in
        // memory or in a spill file.
        ASSERT_EQ(m->read_into(ino, 4096, got.data(), got.size()), 4096);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), contents.begin() + 4096));
        EXPECT_FALSE(a.resized);
        EXPECT_TRUE(told.take().empty()) << "the end of the block was not reached";
        struct stat st;
        m->attributes(ino, st);
        // Still one byte too many, because the claimed size stands until the end of the block is
        // reached.
        EXPECT_EQ(uint64_t(st.st_size), contents.size() + 1);

        // Takes the earlier answer and carries the same expansion to its end. The result is true
        // because this call finds the new length, and the problem line is told during it.
        EXPECT_TRUE(m->go_on(ino, a)) << "going on to the end finds the length";
        m->attributes(ino, st);
        EXPECT_EQ(uint64_t(st.st_size), contents.size());
        EXPECT_EQ(told.take(), std::vector<std::string>{"big.bin: expanding the LZO1X block: block expands to " +
                                                        std::to_string(contents.size()) + " bytes, not " +
                                                        std::to_string(contents.size() + 1)});
        // The length is known already, so going on again has no news to give.
        EXPECT_FALSE(m->go_on(ino, m->read(ino, 0, 10))) << "told once";
        EXPECT_EQ(read_whole(*m, ino, 100000), text(contents));
        // The early reads, going on and the full read all drew on one expansion, which was paused
        // and continued and not started over.
        EXPECT_EQ(m->cache().stats().expansions, 1u);
    }
}

// The iterator itself has a descriptor open on the directory it lists, and that one is counted
// too. As it is there in each call, the difference between two counts stays right.
size_t open_descriptors()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// Each record in a spill file holds a descriptor (and disk space) for as
// long as the cache keeps it: with a small cache, reading a large tree must
// not run the process out of descriptors.
TEST(MountedArchive, SpillFilesKeptAreBounded)
{
    // More than twice what the cache keeps, so spill files have to be dropped over and over during
    // the loop.
    constexpr size_t RECORDS = 2 * RecordCache::SPILLED_KEPT + 10;
    ArchiveBuilder b;
    // Each record has a length of its own, so serving another record's spill file would show as
    // wrong contents.
    for (size_t i = 0; i < RECORDS; ++i)
        b.add_file("f" + std::to_string(i) + ".csv", compressible(3000 + i), CompressionLevel::fast);
    const ScratchDir scratch;
    ToldProblems told;
    MountSettings settings;
    settings.cache_bytes = 0;  // every record goes to a spill file
    settings.spill_dir = scratch.path().string();
    auto m = open_mounted(scratch, b.finish(), told, settings);
    // Counted once the mount is open, so that its own descriptors belong to the base and only
    // spill files can add to it.
    const size_t before = open_descriptors();
    const auto ino = [&](size_t i) { return m->tree().lookup(ROOT_INO, "f" + std::to_string(i) + ".csv"); };
    for (size_t i = 0; i < RECORDS; ++i)
        ASSERT_EQ(read_whole(*m, ino(i)), text(compressible(3000 + i))) << i;
    EXPECT_LE(open_descriptors(), before + RecordCache::SPILLED_KEPT);
    // f0 was dropped long ago and is expanded again, while the last record is still kept and costs
    // nothing. That makes RECORDS + 1 expansions in all.
    EXPECT_EQ(read_whole(*m, ino(0)), text(compressible(3000))) << "a dropped spill file is made again";
    EXPECT_EQ(read_whole(*m, ino(RECORDS - 1)), text(compressible(3000 + RECORDS - 1)));
    EXPECT_EQ(m->cache().stats().expansions, RECORDS + 1) << "the most recent ones stay";
    EXPECT_TRUE(told.take().empty());
}

TEST(MountedArchive, ParallelReadersOfOneRecordAtRandomOffsetsReadItsBytes)
{
    const Bytes contents = compressible(1 << 20);
    ArchiveBuilder b;
    b.add_file("big.csv", contents, CompressionLevel::fast);
    const ScratchDir scratch;
    ToldProblems told;
    // With the default settings the record of 1 MiB stays in memory, so the threads read from
    // shared contents.
    auto m = open_mounted(scratch, b.finish(), told);
    const uint32_t ino = m->tree().lookup(ROOT_INO, "big.csv");
    std::atomic<int> wrong = 0;
    std::vector<std::thread> readers;
    // The seed is captured by value, because the loop changes it while the threads already run.
    // Fixed seeds give each thread the same offsets in every run.
    for (unsigned seed = 1; seed <= 8; ++seed)
        readers.emplace_back([&, seed] {
            std::mt19937 rng(seed);
            std::vector<uint8_t> buf(4096);
            for (int i = 0; i < 200; ++i) {
                const size_t off = rng() % contents.size();
                const int64_t n = m->read_into(ino, off, buf.data(), buf.size());
                // Near the end a read comes out short: at offset 1048000 only 576 of the 1048576
                // bytes are left.
                const size_t want = std::min(buf.size(), contents.size() - off);
                // The length is compared first, so bytes left in the buffer by an earlier read
                // cannot pass for this one's.
                if (n != int64_t(want) || !std::equal(buf.begin(), buf.begin() + long(want), contents.begin() + long(off)))
                    ++wrong;
            }
        });
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(wrong, 0);
    // The first readers may arrive while nothing is expanded yet; they have to share one expansion
    // and not start one each.
    EXPECT_EQ(m->cache().stats().expansions, 1u);
}

}  // namespace
}  // namespace db0
