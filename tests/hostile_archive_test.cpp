// Hostile and damaged archives, run through the real program in a scratch
// folder. Whatever the archive holds, the program must end by itself with
// the exit status of a run (or 0 when the archive can't be opened), raise no
// signal, write nothing outside the scratch folder and nothing there but
// "gamedata", and leave every file the user had that the archive does not
// name as it was. Some cases also bound the program's peak memory: 32 MiB
// above what the same program takes for an empty archive, however many GiB
// the archive claims.
//
// The archives are tool-neutral: every case runs through every row of
// tools(), db0unpack and the commands of db0 that read an archive; a further
// program or command is one row more.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "format/archive_format.h"
#include "extract/extraction.h"
#include "archivebuild/archive_builder.h"
#include "support/directory_first.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"
#include "support/test_bytes.h"
#include "support/unique_fd.h"

namespace db0 {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

using test::bytes;
using test::noise;

std::string repeat(const std::string& s, size_t n)
{
    std::string r;
    for (size_t i = 0; i < n; ++i)
        r += s;
    return r;
}

// ---------------------------------------------------------------------------
// The programs under test

struct Tool {
    const char* name;
    std::string path;
    std::vector<std::string> args;
    bool extracts;  // writes the archive's files into "gamedata"
    // The exit status it must give; `opens` is false when the archive
    // can't be opened.
    std::function<int(bool opens, const test::ProgramResult&)> status;
    // Reads names in a code page: what it does differently concerns names
    // only, so it runs the cases of names only.
    bool names_only = false;
};

std::vector<Tool> tools()
{
    // db0unpack: 1 after a run, whatever happened to the records.
    const auto unpack_status = [](bool opens, const test::ProgramResult&) { return opens ? 1 : 0; };
    // db0: 0 when all went well, 1 when anything was reported.
    const auto db0_status = [](bool opens, const test::ProgramResult& r) { return opens && r.err.empty() ? 0 : 1; };
    // With a code page, a name that does not convert is a warning only.
    const auto db0_names_status = [](bool opens, const test::ProgramResult& r) {
        size_t failures = 0;
        for (size_t at = 0; at < r.err.size();) {
            const size_t end = std::min(r.err.find('\n', at), r.err.size());
            failures += r.err.substr(at, end - at).find(": reading the name as cp932: ") == std::string::npos;
            at = end + 1;
        }
        return opens && failures == 0 ? 0 : 1;
    };
    return {
        {"db0unpack", DB0UNPACK_PATH, {}, true, unpack_status},
        {"db0 unpack", DB0_PATH, {"unpack"}, true, db0_status},
        {"db0 unpack -j 4", DB0_PATH, {"unpack", "-j", "4"}, true, db0_status},
        {"db0 unpack --names cp932 -j 4", DB0_PATH, {"unpack", "--names", "cp932", "-j", "4"}, true, db0_names_status,
         true},
        {"db0 list", DB0_PATH, {"list"}, false, db0_status},
        {"db0 list --names cp932", DB0_PATH, {"list", "--names", "cp932"}, false, db0_names_status, true},
        {"db0 verify", DB0_PATH, {"verify"}, false, db0_status},
        // Damage is for verify to report; history shows what it can read,
        // of any file that can be an archive.
        {"db0 history", DB0_PATH, {"history"}, false,
         [](bool opens, const test::ProgramResult& r) {
             const bool no_archive = r.err.find(": cut short: ") != std::string::npos ||
                                     r.err.find(": not an archive of this kind: ") != std::string::npos;
             return opens && !no_archive ? 0 : 1;
         }},
    };
}

// ---------------------------------------------------------------------------
// The cases

// Files the user had before the run, beside the archive and inside
// "gamedata", none of them named by any archive here.
const std::map<std::string, std::string> USER_FILES = {
    {"notes.txt", "the user's notes"},
    {"gamedata/saves/slot1.sav", "a saved game"},
};

struct Case {
    const char* name;
    std::function<Bytes()> archive;             // written as "gamedata.db0"; empty: see `setup`
    bool opens = true;                          // false: the run can't open the archive
    std::function<void(const fs::path&)> setup; // more set-up of the run folder
    std::vector<std::string> err_contains;      // parts stderr must hold
    std::function<void(const fs::path&)> check; // more checks of the run folder
    long max_rss_kb = 0;                        // 0: not bounded; else above the tool's baseline
    int timeout_seconds = 60;
};

// One record with `name`, then a well-formed record, so a case also shows
// that the run goes on past the hostile one.
Bytes one_name_then_good(const std::string& name)
{
    ArchiveBuilder b;
    b.add_file(name, bytes("hostile"));
    b.add_file("after.txt", bytes("after"));
    return b.finish();
}

void expect_file(const fs::path& p, const std::string& contents)
{
    EXPECT_EQ(test::read_file(p), bytes(contents)) << p;
}

std::function<void(const fs::path&)> after_extracted()
{
    return [](const fs::path& run) { expect_file(run / "gamedata/after.txt", "after"); };
}

// An archive of a header and a block header only, or with `tail` after it.
Bytes headers(uint32_t directory_offset, uint32_t directory_size, const Bytes& tail = {})
{
    Bytes a(ARCHIVE_HEADER_SIZE + BLOCK_HEADER_SIZE + tail.size(), 0);
    store_u32le(a.data() + 4, directory_offset);
    store_u32le(a.data() + ARCHIVE_HEADER_SIZE + 16, directory_size);
    std::copy(tail.begin(), tail.end(), a.begin() + ARCHIVE_HEADER_SIZE + BLOCK_HEADER_SIZE);
    return a;
}

// Header, directory, zeros up to byte 4096, then `data` as the last bytes
// of the archive, where `record` points.
Bytes block_at_the_end(RecordFields record, const Bytes& data)
{
    record.data_offset = test::DATA_AT;
    return test::directory_first({record}, data);
}

// Opens `components` one inside the other below `root` through descriptors
// (the path may be longer than PATH_MAX) and reads the last as a file.
std::string read_deep(const fs::path& root, const std::vector<std::string>& components)
{
    UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (size_t i = 0; i + 1 < components.size() && dir.valid(); ++i)
        dir = UniqueFd(::openat(dir.get(), components[i].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid())
        return "<missing folder>";
    UniqueFd f(::openat(dir.get(), components.back().c_str(), O_RDONLY | O_CLOEXEC));
    if (!f.valid())
        return "<missing file>";
    char buf[256];
    const ssize_t n = ::read(f.get(), buf, sizeof buf);
    return n < 0 ? "<unreadable>" : std::string(buf, size_t(n));
}

std::vector<std::string> split(const std::string& name)
{
    std::vector<std::string> parts(1);
    for (char c : name) {
        if (c == '\\')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

std::vector<Case> name_cases()
{
    std::vector<Case> cases;
    for (const char* name : {"..", "a\\..\\..\\x", "\\..\\x", "..\\notes.txt", "/abs", "C:\\x", "a/b"}) {
        cases.push_back({name, [name] { return one_name_then_good(name); }, true, {},
                         {std::string(name) + ": refused"}, after_extracted()});
    }
    // Empty components add no folder: this one stays inside "gamedata".
    cases.push_back({"\\\\server\\share", [] { return one_name_then_good("\\\\server\\share"); }, true, {}, {},
                     [](const fs::path& run) {
                         expect_file(run / "gamedata/server/share", "hostile");
                         expect_file(run / "gamedata/after.txt", "after");
                     }});

    // 25 components of 200 bytes: a path of over 5,000 bytes, beyond
    // PATH_MAX, written through directory descriptors.
    const std::string long_name = repeat(std::string(200, 'p') + "\\", 24) + "file.txt";
    cases.push_back({"name of 5,000 bytes", [long_name] { return one_name_then_good(long_name); }, true, {}, {},
                     [long_name](const fs::path& run) {
                         EXPECT_EQ(read_deep(run / "gamedata", split(long_name)), "hostile");
                         expect_file(run / "gamedata/after.txt", "after");
                     }});
    const std::string long_file(300, 'f');
    cases.push_back({"file name of 300 bytes", [long_file] { return one_name_then_good(long_file); }, true, {},
                     {long_file + ": creating the file: File name too long"}, after_extracted()});
    const std::string long_folder = std::string(300, 'd') + "\\file.txt";
    cases.push_back({"folder name of 300 bytes", [long_folder] { return one_name_then_good(long_folder); }, true, {},
                     {long_folder + ": creating folder " + std::string(300, 'd') + ": File name too long"},
                     after_extracted()});
    const std::string deep = repeat("d\\", 1000) + "deep.txt";
    cases.push_back({"1,000 folders deep", [deep] { return one_name_then_good(deep); }, true, {}, {},
                     [deep](const fs::path& run) {
                         EXPECT_EQ(read_deep(run / "gamedata", split(deep)), "hostile");
                         expect_file(run / "gamedata/after.txt", "after");
                     }});
    // The user's file stands where the name wants a folder: the record is
    // given up, the file kept.
    cases.push_back({"folder of the name is an existing file",
                     [] { return one_name_then_good("saves\\slot1.sav\\x.txt"); }, true, {},
                     {"saves\\slot1.sav\\x.txt: creating folder slot1.sav: Not a directory"}, after_extracted()});
    return cases;
}

std::vector<Case> size_cases()
{
    std::vector<Case> cases;
    // A 4 GiB file from a tiny archive: written as a hole, never held.
    cases.push_back({"file_size and stored_size 0xFFFFFFFF",
                     [] {
                         ArchiveBuilder b;
                         const uint32_t at = b.append_bytes(bytes("head"));
                         b.add_record({"huge.bin", at, 0xFFFFFFFF, 0xFFFFFFFF});
                         b.add_file("after.txt", bytes("after"));
                         return b.finish();
                     },
                     true, {}, {"huge.bin: reading stored bytes: the archive ends after"},
                     [](const fs::path& run) {
                         EXPECT_EQ(fs::file_size(run / "gamedata/huge.bin"), 0xFFFFFFFFu);
                         expect_file(run / "gamedata/after.txt", "after");
                     },
                     32 * 1024});
    // Blocks that claim 4 GiB each, 200 of them: zeros past the archive's
    // end must not be expanded one by one, nor 4 GiB held for the output.
    cases.push_back({"200 compressed records claiming 4 GiB",
                     [] {
                         // Past the end: every byte of the blocks reads as zero.
                         const uint32_t at = 0x7FFFFFF0;
                         ArchiveBuilder b;
                         for (int i = 0; i < 200; ++i)
                             b.add_record({"huge" + std::to_string(i) + ".bin", at, 0xFFFFFFFF, 0xFFFFFFFE});
                         b.add_record({"small.bin", at, 100, 0xFFFFFFFF});
                         b.add_file("after.txt", bytes("after"));
                         return b.finish();
                     },
                     true, {}, {"huge199.bin: expanding the LZO1X block: damaged block", "small.bin: expanding"},
                     after_extracted(), 32 * 1024, 30});
    cases.push_back({"data_offset past the end",
                     [] {
                         ArchiveBuilder b;
                         b.add_record({"far.bin", 0x7FFFFFF0, 10, 10});
                         b.add_record({"farther.bin", 0xFFFFFFFF, 20, 5});
                         b.add_file("after.txt", bytes("after"));
                         return b.finish();
                     },
                     true, {}, {"far.bin: reading stored bytes: the archive ends after 0 bytes of 10", "farther.bin"},
                     [](const fs::path& run) {
                         expect_file(run / "gamedata/far.bin", std::string(10, '\0'));
                         expect_file(run / "gamedata/after.txt", "after");
                     }});
    // The block header in the file says 500 bytes, but the offset points
    // past the end, where the header reads as zeros: no directory.
    cases.push_back({"directory_offset past the end", [] { return headers(0xFFFFFFF0, 500); }, true, {}, {},
                     [](const fs::path& run) {
                         std::vector<std::string> names;
                         for (const auto& e : fs::directory_iterator(run / OUTPUT_FOLDER))
                             names.push_back(e.path().filename().string());
                         EXPECT_EQ(names, std::vector<std::string>{"saves"});
                     }});
    // Neither the 64 MiB nor the 4 GiB are decoded from zero bits past the
    // end of the file, nor held.
    cases.push_back({"directory_size of 64 MiB from a few bytes", [] { return headers(8, 64u << 20, bytes("\x12\x34")); },
                     true, {}, {"decoding the directory: directory_size is 67108864 bytes"}, {}, 32 * 1024});
    cases.push_back({"directory_size of 4 GiB from a few bytes", [] { return headers(8, 0xFFFFFFFF, bytes("\x12\x34")); },
                     true, {}, {"decoding the directory: directory_size is 4294967295 bytes"}, {}, 32 * 1024});
    cases.push_back({"records that run past directory_size",
                     [] {
                         ArchiveBuilder b;
                         b.add_file("after.txt", bytes("after"));
                         const std::vector<RecordFields> recs = {{"", 0, 0, 0}, b.records()[0], {"cut.bin", 8, 1, 1}};
                         Bytes dir = serialize_directory(recs);
                         dir.resize(dir.size() - 9);
                         return b.finish_with_directory(dir);
                     },
                     true, {}, {"runs past the end of the directory"}, after_extracted()});
    // Found by fuzzing: the block header read at offset 0 claims a 2 GiB
    // directory, which the run decoded from zero bits (35 s, 2 GiB held).
    cases.push_back({"directory block at offset 0 claiming 2 GiB",
                     [] {
                         Bytes a(16, 0);
                         a.resize(100, 0x7C);
                         return a;
                     },
                     true, {}, {"directory_size is 2088533116 bytes"}, {}, 32 * 1024, 30});
    // A block cut short by the archive's end expands as if the missing
    // bytes were zeros, however many of them its stored_size claims. (The
    // reference pads to 4 MiB at most, hundreds of times what 10,000 bytes
    // of output can use.)
    const Bytes block = lzo1x_compress(bytes(repeat("a table row of the game;\n", 400)));
    for (size_t keep : {size_t(0), block.size() / 3, block.size() - 1}) {
        for (uint32_t stored_size : {uint32_t(block.size() + 100), 0xFFFFFFFEu}) {
            const uint32_t file_size = 10000;
            Bytes padded(block.begin(), block.begin() + long(keep));
            padded.resize(std::min<size_t>(stored_size, 4u << 20), 0);
            Bytes expected(file_size);
            size_t len = file_size;
            expand_lzo1x_library(padded.data(), padded.size(), expected.data(), &len);
            expected.resize(len);
            cases.push_back({"compressed block cut short",
                             [=] { return block_at_the_end({"cut.bin", 0, file_size, stored_size}, Bytes(block.begin(), block.begin() + long(keep))); },
                             true, {}, {"cut.bin: reading stored bytes: the archive ends after"},
                             [expected](const fs::path& run) {
                                 EXPECT_EQ(test::read_file(run / "gamedata/cut.bin"), expected);
                             }});
        }
    }
    for (uint32_t seed : {1u, 2u, 3u}) {
        cases.push_back({"random bytes after valid headers",
                         [seed] { return headers(8, 20000, noise(4096, seed)); }, true, {}, {}, {}});
    }
    return cases;
}

std::vector<Case> unopenable_cases()
{
    std::vector<Case> cases;
    cases.push_back({"archive is a folder", {}, false,
                     [](const fs::path& run) { fs::create_directory(run / ARCHIVE_NAME); },
                     {"opening the archive: Is a directory"}, {}});
    cases.push_back({"archive is a link to itself", {}, false,
                     [](const fs::path& run) { fs::create_symlink(ARCHIVE_NAME, run / ARCHIVE_NAME); },
                     {"opening the archive: Too many levels of symbolic links"}, {}});
    // Opens, but every read fails (page 0 of the program's own memory).
    cases.push_back({"archive opens but can't be read", {}, true,
                     [](const fs::path& run) { fs::create_symlink("/proc/self/mem", run / ARCHIVE_NAME); },
                     {"reading the archive header: Input/output error"}, {}});
    // Without a writer a FIFO would keep the open waiting forever.
    cases.push_back({"archive is a FIFO", {}, true,
                     [](const fs::path& run) { ASSERT_EQ(::mkfifo((run / ARCHIVE_NAME).c_str(), 0644), 0); },
                     {"reading the archive header: Illegal seek"}, {}});
    return cases;
}

// ---------------------------------------------------------------------------
// The checks every case gets

void write_user_files(const fs::path& run)
{
    for (const auto& [name, contents] : USER_FILES)
        test::ScratchDir::write_file_at(run / name, bytes(contents));
}

// The tool's peak resident size on an empty archive: what any run costs
// (sanitizers make it larger), so that a case bounds only what it adds.
long baseline_rss_kb(const Tool& tool)
{
    static std::map<std::string, long> known;
    if (const auto it = known.find(tool.name); it != known.end())
        return it->second;
    test::ScratchDir dir;
    dir.write_file(ARCHIVE_NAME, {});
    test::ProgramOptions opt;
    opt.cwd = dir.path();
    opt.args = tool.args;
    return known[tool.name] = test::run_program(tool.path, opt).max_rss_kb;
}

void check_case(const Tool& tool, const Case& c)
{
    SCOPED_TRACE(std::string(tool.name) + ": " + c.name);
    test::ScratchDir dir;
    const fs::path run = dir.path();
    write_user_files(run);
    if (c.archive)
        dir.write_file(ARCHIVE_NAME, c.archive());
    if (c.setup)
        c.setup(run);
    const bool gamedata_before = fs::exists(run / OUTPUT_FOLDER);

    test::ProgramOptions opt;
    opt.cwd = run;
    opt.args = tool.args;
    opt.timeout_seconds = test::program_wrapped() ? 20 * c.timeout_seconds : c.timeout_seconds;
    const test::ProgramResult r = test::run_program(tool.path, opt);

    EXPECT_FALSE(r.timed_out) << "still running after " << opt.timeout_seconds << " s";
    EXPECT_FALSE(r.output_cut) << "wrote more than " << test::OUTPUT_KEPT << " bytes";
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, tool.status(c.opens, r)) << r.err;
    EXPECT_EQ(dir.outside_entries(), std::vector<std::string>{});
    for (const auto& e : fs::directory_iterator(run)) {
        const std::string n = e.path().filename().string();
        EXPECT_TRUE(n == ARCHIVE_NAME || n == OUTPUT_FOLDER || USER_FILES.count(n)) << "unexpected " << n;
    }
    if (!c.opens || !tool.extracts) {
        EXPECT_EQ(fs::exists(run / OUTPUT_FOLDER), gamedata_before) << "created gamedata";
        if (!c.opens) {
            EXPECT_EQ(r.out, "");
        }
    }
    for (const auto& [name, contents] : USER_FILES)
        expect_file(run / name, contents);
    // What a reader that does not extract says is its own business.
    if (tool.extracts) {
        for (const auto& part : c.err_contains)
            EXPECT_NE(r.err.find(part), std::string::npos) << "stderr lacks \"" << part << "\":\n" << r.err;
    }
    // A wrapper such as valgrind adds its own memory to the child's.
    if (c.max_rss_kb != 0 && !test::program_wrapped()) {
        EXPECT_LE(r.max_rss_kb, baseline_rss_kb(tool) + c.max_rss_kb) << "peak resident size";
    }
    if (c.check && tool.extracts)
        c.check(run);
}

void check_all(const std::vector<Case>& cases, bool of_names = false)
{
    for (const Tool& tool : tools())
        if (of_names || !tool.names_only)
            for (const Case& c : cases)
                check_case(tool, c);
}

TEST(HostileArchive, NamesStayInsideTheOutputFolder)
{
    check_all(name_cases(), true);
}

TEST(HostileArchive, SizesAndOffsetsFromTheFileAreBounded)
{
    check_all(size_cases());
}

TEST(HostileArchive, ArchivesThatCantBeOpenedOrRead)
{
    check_all(unopenable_cases());
}

}  // namespace
}  // namespace db0
