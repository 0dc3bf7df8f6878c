// libdb0's C API against the tools: a table of archives (a plain one, the
// game archive with every unexamined word set, a damaged one, a cp932 one)
// read through db0.h and through db0 list --json and db0 cat gives the same
// records, the same bytes and the same errors; reads at random offsets
// against the whole; extraction, checking, packing and updating as the
// commands do them; and two handles on two threads.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "archivebuild/archive_builder.h"
#include "db0.h"
#include "support/db0_test_support.h"
#include "support/game_archive.h"
#include "support/large_blocks.h"
#include "support/library_archives.h"

namespace db0 {
namespace {

namespace fs = std::filesystem;
using namespace test;

// An error that frees itself.
struct Error {
    // Null until a call reports a failure. The tests take a fresh Error for each call they expect
    // to fail, as one object holds one error.
    db0_error* e = nullptr;
    ~Error() { db0_error_free(e); }
    // Lets `&error` be passed straight to the C functions, which take a db0_error**. The address
    // of the wrapper itself can't be had with a plain & any more.
    db0_error** operator&() { return &e; }
    // Returns a copy, so the text may outlive the error it came from.
    std::string message() const { return db0_error_message(e); }
    db0_status status() const { return db0_error_status(e); }
};

// Closes its handle at the end of the scope. `a` is handed to db0_open by address and is still
// null after an open that failed.
struct Archive {
    db0_archive* a = nullptr;
    ~Archive() { db0_close(a); }
};

// Opens `path` with the code page `names` and the given strictness, leaving all other options at
// their defaults. The temporary path string lives until db0_open returns, which is long enough.
db0_status open(const fs::path& path, const char* names, db0_strictness strictness, Archive& out, Error& error)
{
    db0_open_options o;
    // Must come before the settings, since it fills the whole struct with defaults and would undo
    // them.
    db0_open_options_init(&o);
    o.names = names;
    o.strictness = strictness;
    return db0_open(path.string().c_str(), &o, &out.a, &error);
}

// `i` must be below db0_record_count. A failure is recorded but doesn't end the test, because
// GoogleTest's ASSERT macros can't be used in a function that returns a value.
db0_record_info info_of(db0_archive* a, size_t i)
{
    db0_record_info info;
    Error error;
    EXPECT_EQ(db0_record(a, i, &info, &error), DB0_OK) << error.message();
    return info;
}

// A record's whole file through db0_read, in pieces of `piece` bytes.
db0_status read_all(db0_archive* a, size_t i, std::string& out, Error& error, size_t piece = 1000)
{
    // What `out` holds doubles as the read position, so it has to start empty.
    out.clear();
    std::vector<char> buffer(piece);
    for (;;) {
        size_t got = 0;
        // A file of 2500 bytes in pieces of 1000 is read at offsets 0, 1000 and 2000, and then
        // once more at 2500, where nothing comes back.
        const db0_status s = db0_read(a, i, out.size(), buffer.data(), buffer.size(), &got, &error);
        // `out` keeps the bytes read before the failure.
        if (s != DB0_OK)
            return s;
        // Only a read of no bytes marks the end; a short one does not. An empty file ends at its
        // first read, and a `piece` of 0 would make any file look empty.
        if (got == 0)
            return DB0_OK;
        out.append(buffer.data(), got);
    }
}

std::string hex(std::string_view s)
{
    static const char digits[] = "0123456789abcdef";
    std::string h;
    // The bytes are taken as unsigned: a name byte such as 0x8e must give the digits 8 and e,
    // where a signed char could give a negative index.
    for (const unsigned char c : s) {
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h;
}

// The value of "key": in one line of db0 list --json (a string without
// its quotes, or a number).
std::string json_value(const std::string& line, const std::string& key)
{
    // The quotes and the colon are part of what is searched for, so that "name" does not find
    // "name_hex".
    const std::string k = "\"" + key + "\":";
    const size_t at = line.find(k);
    // A missing key gives an empty string, which the name comparison uses to tell whether a line
    // has a name_hex.
    if (at == std::string::npos)
        return {};
    size_t start = at + k.size();
    if (line[start] == '"') {
        ++start;
        // The value ends at the next quote, and its escapes stay in it for unescaped() to resolve.
        return line.substr(start, line.find('"', start) - start);
    }
    // A number ends at the comma before the next key or at the brace that closes the line.
    return line.substr(start, line.find_first_of(",}", start) - start);
}

// A JSON string's text, for the escapes db0 list writes in ASCII names.
std::string unescaped(const std::string& json)
{
    std::string s;
    for (size_t i = 0; i < json.size(); ++i)
        s += json[i] == '\\' && i + 1 < json.size() ? json[++i] : json[i];
    return s;
}

// What a progress callback was told (each record's name, the last call's
// figures), asking to stop at call `stop_after`.
struct ProgressLog {
    // One name for each call, so its size is also the number of calls so far.
    std::vector<std::string> names;
    db0_progress last = {};
    // The default is a count no run reaches, so the callback never asks to stop.
    size_t stop_after = SIZE_MAX;

    // Static, so that it can be passed as a plain C function pointer. The log comes back through
    // `user`, which must be the ProgressLog that was put in the options' user_data.
    static int record(void* user, const db0_progress* p)
    {
        ProgressLog& log = *static_cast<ProgressLog*>(user);
        log.names.emplace_back(p->name, p->name_size);
        log.last = *p;
        // Anything but 0 asks the library to stop. With stop_after at 1, the very first call does.
        return log.names.size() >= log.stop_after ? 1 : 0;
    }
};

// Lines of a message, with the tools' "db0: " taken off stderr's.
std::vector<std::string> lines_of(const std::string& text, const std::string& prefix = "")
{
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line.starts_with(prefix) ? line.substr(prefix.size()) : line);
    return lines;
}

struct ArchiveCase {
    const char* file;
    const char* names;  // the code page it is read in
};

// GoogleTest builds a new fixture for each test, so every test gets its own scratch folder with
// freshly written archives.
class LibraryTable : public ::testing::Test {
protected:
    // A fatal failure in here keeps the test body from running on archives that were not made.
    void SetUp() override
    {
        write_library_archives(dir_.path());
        // Large LZO1X records, sound and damaged, which db0 cat and a
        // lenient reader take as a stream.
        ArchiveBuilder large;
        for (const LargeBlock& b : large_blocks()) {
            // The block goes in first because its record needs the offset it landed at.
            const uint32_t at = large.append_bytes(b.block);
            // Records are numbered by how many came before: large\0.bin, then large\1.bin.
            large.add_record({"large\\" + std::to_string(large.records().size()) + ".bin", at, b.file_size,
                              uint32_t(b.block.size())});
        }
        ScratchDir::write_file_at(dir_.path() / "large.db0", large.finish());
        ProgramOptions make;
        make.args = {(dir_.path() / "sample.db0").string()};
        const ProgramResult sample = run_program(DB0_SAMPLE_PATH, make);
        ASSERT_EQ(sample.status, 0) << sample.err;
    }

    ScratchDir dir_;
    // SetUp writes sample.db0 and large.db0 itself; the other three come from
    // write_library_archives. The code page goes both to the library and to the tool's --names, so
    // that the two read names alike.
    const std::vector<ArchiveCase> cases_ = {
        {"sample.db0", "bytes"}, {"game.db0", "bytes"}, {"damaged.db0", "bytes"}, {"japanese.db0", "cp932"},
        {"large.db0", "bytes"}};
};

TEST_F(LibraryTable, ListsTheRecordsThatDb0ListLists)
{
    for (const ArchiveCase& c : cases_) {
        SCOPED_TRACE(c.file);
        Archive a;
        Error error;
        ASSERT_EQ(open(dir_.path() / c.file, c.names, DB0_LENIENT, a, error), DB0_OK) << error.message();
        const ProgramResult list = run_db0(dir_.path(), {"list", c.file, "--json", "--names", c.names});
        std::vector<std::string> records;
        // The listing has lines of other types as well; only those of type record stand for a
        // record.
        for (const std::string& line : lines_of(list.out))
            if (line.starts_with("{\"type\":\"record\""))
                records.push_back(line);
        // Fatal, because the loop below uses one index for both the library's records and the
        // tool's lines.
        ASSERT_EQ(db0_record_count(a.a), records.size());
        for (size_t i = 0; i < records.size(); ++i) {
            const db0_record_info r = info_of(a.a, i);
            const std::string& line = records[i];
            // The library counts records from 0 and the listing from 1, so index 0 is listed as 1.
            EXPECT_EQ(std::to_string(r.index + 1), json_value(line, "index"));
            // Indexed by the value of the storage field, so the words must stay in the order of
            // the constants in db0.h.
            const char* storage[] = {"stored", "lzo1x", "skipped"};
            EXPECT_EQ(storage[r.storage], json_value(line, "storage"));
            EXPECT_EQ(std::to_string(r.file_size), json_value(line, "file_size"));
            EXPECT_EQ(std::to_string(r.block_size), json_value(line, "stored_size"));
            EXPECT_EQ(std::to_string(r.data_offset), json_value(line, "data_offset"));
            // The text takes 11 bytes with its terminator: 0x and eight digits.
            char word[16];
            std::snprintf(word, sizeof word, "0x%08x", r.unexamined);
            EXPECT_EQ(word, json_value(line, "unexamined"));
            const std::string name(r.name, r.name_size);
            // A line carries name_hex only for some names; for the others the plain name is
            // unescaped and turned into hex here. Comparing hex keeps bytes that are not ASCII
            // readable in a failure.
            const std::string listed_hex = json_value(line, "name_hex");
            EXPECT_EQ(hex(name), listed_hex.empty() ? hex(unescaped(json_value(line, "name"))) : listed_hex);
        }
    }
}

TEST_F(LibraryTable, ReadsTheBytesAndMeetsTheErrorsOfDb0Cat)
{
    for (const ArchiveCase& c : cases_) {
        SCOPED_TRACE(c.file);
        // Two handles on one archive: the lenient one supplies the bytes that db0 cat should
        // print, the strict one the errors.
        Archive lenient, strict;
        Error error;
        ASSERT_EQ(open(dir_.path() / c.file, c.names, DB0_LENIENT, lenient, error), DB0_OK) << error.message();
        ASSERT_EQ(open(dir_.path() / c.file, c.names, DB0_STRICT, strict, error), DB0_OK) << error.message();
        std::string all;
        std::vector<std::string> errors;
        for (size_t i = 0; i < db0_record_count(lenient.a); ++i) {
            const db0_record_info r = info_of(lenient.a, i);
            // Folder records and skipped ones yield no file, so they have no place in the output
            // of db0 cat.
            if (r.output != DB0_OUTPUT_FILE)
                continue;
            std::string bytes;
            Error none, strict_error;
            // A lenient read has to succeed even on a damaged record, or `all` could not match
            // what the tool prints.
            ASSERT_EQ(read_all(lenient.a, i, bytes, none), DB0_OK) << none.message();
            all += bytes;
            std::string refused;
            if (read_all(strict.a, i, refused, strict_error) != DB0_OK) {
                EXPECT_EQ(strict_error.status(), DB0_ERROR_DAMAGED);
                // Split into lines, as a message may have several and the tool puts its prefix on
                // stderr's lines.
                for (const std::string& line : lines_of(strict_error.message()))
                    errors.push_back(line);
            }
        }
        // The pattern ** takes in every file, so the output is all of them joined in record order,
        // the order in which `all` was built.
        const ProgramResult cat = run_db0(dir_.path(), {"cat", c.file, "**", "--names", c.names});
        EXPECT_EQ(cat.out, all);
        EXPECT_EQ(lines_of(cat.err, "db0: "), errors);
        EXPECT_EQ(cat.status, errors.empty() ? 0 : 1);
        if (std::string_view(c.file) == "damaged.db0") {
            EXPECT_EQ(errors.size(), 2u) << "the broken block and the cut record";
        }
        // What a lenient handle met is what a strict one refused.
        std::vector<std::string> met;
        // Gathered after the loop, once the lenient handle has read every file. Comparing whole
        // lists also checks the order, and that no problem is missing or told twice.
        for (size_t i = 0; i < db0_problem_count(lenient.a); ++i)
            met.push_back(db0_problem(lenient.a, i));
        EXPECT_EQ(met, errors);
    }
}

TEST_F(LibraryTable, StreamsTheBytesThatRandomAccessReads)
{
    for (const ArchiveCase& c : cases_) {
        SCOPED_TRACE(c.file);
        Archive a;
        Error error;
        ASSERT_EQ(open(dir_.path() / c.file, c.names, DB0_LENIENT, a, error), DB0_OK) << error.message();
        for (size_t i = 0; i < db0_record_count(a.a); ++i) {
            if (info_of(a.a, i).output != DB0_OUTPUT_FILE)
                continue;
            std::string whole, streamed;
            // Random access in pieces of 1 MiB gives the reference; the stream below must match it
            // in pieces of 777 bytes.
            ASSERT_EQ(read_all(a.a, i, whole, error, 1 << 20), DB0_OK);
            db0_reader* reader = nullptr;
            ASSERT_EQ(db0_reader_open(a.a, i, &reader, &error), DB0_OK);
            char piece[777];
            size_t got = 0;
            // A failed read ends the loop just as the end of the file does. It then shows as a
            // `streamed` that is too short.
            while (db0_reader_read(reader, piece, sizeof piece, &got, &error) == DB0_OK && got != 0)
                streamed.append(piece, got);
            EXPECT_EQ(streamed, whole);
            EXPECT_EQ(db0_reader_length(reader), whole.size());
            // Seeks back after the end was reached. From the middle, one read must fill the buffer
            // or stop at the end: 10000 bytes give 777 from offset 5000, and 1000 bytes give the
            // last 500. An empty file gives nothing.
            ASSERT_EQ(db0_reader_seek(reader, whole.size() / 2, &error), DB0_OK);
            ASSERT_EQ(db0_reader_read(reader, piece, sizeof piece, &got, &error), DB0_OK);
            EXPECT_EQ(std::string(piece, got), whole.substr(whole.size() / 2, sizeof piece));
            // The reader has no wrapper to close it, and it is closed while its archive is still
            // open.
            db0_reader_close(reader);
        }
    }
}

TEST(Library, ReadsAtRandomOffsetsWhatTheWholeFileHolds)
{
    ScratchDir dir;
    const GameArchive g = game_archive();
    dir.write_file("game.db0", g.image);
    Archive a;
    Error error;
    // A cache smaller than the table, so that it is held on its own.
    db0_open_options o;
    db0_open_options_init(&o);
    o.cache_bytes = 4096;
    ASSERT_EQ(db0_open((dir.path() / "game.db0").string().c_str(), &o, &a.a, &error), DB0_OK) << error.message();
    // A fixed seed gives the same offsets and sizes on every run, so a failure can be repeated.
    std::mt19937 random(19);
    for (const auto& [path, contents] : g.tree) {
        // An entry without contents is not a file, so there is nothing to read.
        if (!contents)
            continue;
        SCOPED_TRACE(path);
        size_t index = 0;
        ASSERT_EQ(db0_find(a.a, path.c_str(), &index, &error), DB0_OK) << error.message();
        const std::string whole = text(*contents);
        for (int n = 0; n < 200; ++n) {
            // Offsets run up to 9 past the end: a file of 6 bytes is read at 0 to 15, and from 6
            // on nothing is expected. The added 10 also keeps the divisor above zero for an empty
            // file.
            const size_t offset = random() % (whole.size() + 10);
            // From 0 to 4999 bytes, so some reads ask for nothing and some for more than the cache
            // may hold.
            const size_t size = random() % 5000;
            std::string got(size, '\0');
            size_t count = 0;
            // Reading past the end is no error; it succeeds with a count of 0.
            ASSERT_EQ(db0_read(a.a, index, offset, got.data(), size, &count, &error), DB0_OK);
            got.resize(count);
            // The test on `offset` is needed because substr throws when the start lies beyond the
            // end of the string.
            EXPECT_EQ(got, offset < whole.size() ? whole.substr(offset, size) : "");
        }
    }
}

TEST(Library, FailsWithTheToolsMessages)
{
    ScratchDir dir;
    const GameArchive g = game_archive();
    dir.write_file("game.db0", g.image);
    std::vector<uint8_t> cut = g.image;
    cut.resize(g.directory_offset + 30);  // the coded directory cut short
    dir.write_file("cut.db0", cut);
    const auto path = [&](const char* name) { return (dir.path() / name).string(); };

    Archive missing;
    Error e1;
    EXPECT_EQ(open(path("missing.db0"), "bytes", DB0_STRICT, missing, e1), DB0_ERROR_IO);
    EXPECT_EQ(missing.a, nullptr);
    // The tool gets the same full path as the library, so that a path in the message reads the
    // same in both.
    const ProgramResult listed = run_db0(dir.path(), {"list", path("missing.db0")});
    // The library's message has neither the program's prefix nor the final newline; the tool adds
    // both.
    EXPECT_EQ("db0: " + e1.message() + "\n", listed.err);

    // A file cut short, and one of another kind: refused in the tools' one
    // line; the one cut short opens leniently, as extraction takes it.
    ScratchDir::write_file_at(dir.path() / "notes.db0", bytes("just some notes, no archive\n"));
    Archive strict, lenient, foreign;
    Error e2, e3, e9;
    EXPECT_EQ(open(path("cut.db0"), "bytes", DB0_STRICT, strict, e2), DB0_ERROR_DAMAGED);
    const ProgramResult cut_list = run_db0(dir.path(), {"list", path("cut.db0")});
    EXPECT_EQ(lines_of(e2.message()), lines_of(cut_list.err, "db0: "));
    ASSERT_EQ(open(path("cut.db0"), "bytes", DB0_LENIENT, lenient, e3), DB0_OK);
    ASSERT_GE(db0_problem_count(lenient.a), 1u);
    // The lenient handle keeps as its last problem the very message that the strict open failed
    // with.
    EXPECT_EQ(db0_problem(lenient.a, db0_problem_count(lenient.a) - 1), e2.message());
    // Being lenient helps with damage only: a file that is no archive is refused all the same.
    EXPECT_EQ(open(path("notes.db0"), "bytes", DB0_LENIENT, foreign, e9), DB0_ERROR_NOT_ARCHIVE);
    const ProgramResult foreign_cat = run_db0(dir.path(), {"cat", path("notes.db0"), "**"});
    EXPECT_EQ(lines_of(e9.message()), lines_of(foreign_cat.err, "db0: "));
    EXPECT_EQ(foreign_cat.status, 1);

    Archive a;
    Error e4, e5, e6, e7, e8;
    EXPECT_EQ(open(path("game.db0"), "klingon", DB0_STRICT, a, e4), DB0_ERROR_ARGUMENT);
    ASSERT_EQ(open(path("game.db0"), "bytes", DB0_STRICT, a, e5), DB0_OK);
    size_t index = 0;
    EXPECT_EQ(db0_find(a.a, "no/such.file", &index, &e6), DB0_ERROR_NOT_FOUND);
    EXPECT_EQ(e6.message(), "no/such.file: finding the record: no record is extracted to this path");
    db0_record_info info;
    // The count is one past the last valid index, the smallest that must be refused.
    EXPECT_EQ(db0_record(a.a, db0_record_count(a.a), &info, &e7), DB0_ERROR_ARGUMENT);
    // The skipped record and the folder record have no file to read.
    char byte;
    size_t got = 0;
    ASSERT_EQ(db0_find(a.a, "readme.txt", &index, &e8), DB0_OK);
    for (size_t i = 0; i < db0_record_count(a.a); ++i) {
        Error e;
        const db0_record_info r = info_of(a.a, i);
        // One byte from offset 0 is enough to tell, since the status depends on whether the record
        // yields a file.
        const db0_status s = db0_read(a.a, i, 0, &byte, 1, &got, &e);
        EXPECT_EQ(s, r.output == DB0_OUTPUT_FILE ? DB0_OK : DB0_ERROR_NOT_FOUND) << std::string(r.name);
    }
}

TEST(Library, ExtractsAsDb0UnpackDoesAndStopsWhenTold)
{
    ScratchDir dir;
    const GameArchive g = game_archive();
    dir.write_file("game.db0", g.image);
    fs::create_directories(dir.path() / "lib");
    fs::create_directories(dir.path() / "tool");
    Archive a;
    Error error;
    ASSERT_EQ(open(dir.path() / "game.db0", "bytes", DB0_STRICT, a, error), DB0_OK);

    ProgressLog seen;
    db0_extract_options o;
    db0_extract_options_init(&o);
    // The library passes this pointer back to the callback, so `seen` must outlive each call made
    // with these options.
    o.user_data = &seen;
    o.progress = ProgressLog::record;
    ASSERT_EQ(db0_extract(a.a, (dir.path() / "lib").string().c_str(), &o, &error), DB0_OK) << error.message();
    const ProgramResult unpacked = run_db0(dir.path(), {"unpack", "game.db0", "-C", "tool"});
    ASSERT_EQ(unpacked.status, 0) << unpacked.err;
    EXPECT_EQ(snapshot_tree(dir.path() / "lib"), snapshot_tree(dir.path() / "tool"));
    // The callback runs once for each record in the total, and db0 unpack prints one line for each
    // as well.
    EXPECT_EQ(seen.names.size(), seen.last.total);
    EXPECT_EQ(seen.last.total, lines_of(unpacked.out).size());

    // Stopped after the first record: one file, on one thread or several.
    for (unsigned jobs : {1u, 4u}) {
        SCOPED_TRACE(jobs);
        const fs::path out = dir.path() / ("stopped" + std::to_string(jobs));
        fs::create_directories(out);
        // Also puts stop_after back to its default, so the limit has to be set after this line.
        // The options still point at the same object.
        seen = {};
        seen.stop_after = 1;
        o.jobs = jobs;
        Error stopped;
        EXPECT_EQ(db0_extract(a.a, out.string().c_str(), &o, &stopped), DB0_ERROR_CANCELLED);
        EXPECT_EQ(seen.names.size(), 1u);
        size_t files = 0;
        // The search goes into subfolders, since the one file may lie in one; the folders on the
        // way are not counted.
        for (const auto& e : fs::recursive_directory_iterator(out))
            files += e.is_regular_file() ? 1 : 0;
        // The record that the callback was told of is on disk even though that call asked to stop.
        EXPECT_EQ(files, 1u);
    }

    // A pattern that matches nothing fails as db0 unpack does.
    const char* patterns[] = {"data/*.csv", "nothing/*"};
    // Starts again from the defaults. The options still hold the callback, whose log would stop
    // the run at its next call and hide the result wanted here.
    db0_extract_options_init(&o);
    o.patterns = patterns;
    o.pattern_count = 2;
    Error unmatched;
    EXPECT_EQ(db0_extract(a.a, (dir.path() / "lib").string().c_str(), &o, &unmatched), DB0_ERROR_NOT_FOUND);
    const ProgramResult tool = run_db0(dir.path(), {"unpack", "game.db0", "-C", "tool", "data/*.csv", "nothing/*"});
    EXPECT_EQ(lines_of(tool.err, "db0: "), lines_of(unmatched.message()));
}

TEST(Library, PacksChecksAndUpdatesAsTheCommandsDo)
{
    ScratchDir dir;
    // Only the table is worth compressing: of the two files packed, readme.txt with its 6 bytes is
    // stored as it is.
    write_tree(dir.path() / "tree", {{"data/table.csv", compressible(10000)}, {"readme.txt", bytes("hello\n")}});
    const std::string archive = (dir.path() / "packed.db0").string();
    db0_pack_result packed;
    Error error;
    ASSERT_EQ(db0_pack((dir.path() / "tree").string().c_str(), archive.c_str(), nullptr, &packed, &error), DB0_OK)
        << error.message();
    EXPECT_EQ(packed.files, 2u);
    EXPECT_EQ(packed.compressed, 1u);
    db0_verify_result checked;
    ASSERT_EQ(db0_verify(archive.c_str(), nullptr, &checked, &error), DB0_OK) << error.message();
    EXPECT_EQ(checked.records_checked, 2u);
    // The check's progress: each record before it is checked, with the
    // totals; told to stop, it stops there.
    ProgressLog told;
    db0_verify_options watched;
    db0_verify_options_init(&watched);
    watched.user_data = &told;
    watched.progress = ProgressLog::record;
    ASSERT_EQ(db0_verify(archive.c_str(), &watched, &checked, &error), DB0_OK) << error.message();
    // The names are those in the archive, with backslashes, not the paths of the tree.
    EXPECT_EQ(told.names, (std::vector<std::string>{"data\\table.csv", "readme.txt"}));
    EXPECT_EQ(told.last.done, 2u);
    EXPECT_EQ(told.last.total, 2u);
    // Progress counts the bytes of the files, not of the compressed blocks: 10000 for the table
    // and 6 for "hello\n".
    EXPECT_EQ(told.last.bytes_done, 10000u + 6u);
    EXPECT_EQ(told.last.bytes_total, told.last.bytes_done);
    told = {};
    told.stop_after = 1;
    Error stopped;
    EXPECT_EQ(db0_verify(archive.c_str(), &watched, &checked, &stopped), DB0_ERROR_CANCELLED);
    EXPECT_EQ(told.names.size(), 1u);
    // The callback stopped the check before the first record was examined. The 0 also shows that
    // the result is written on a cancelled run, as it held 2 from the run before.
    EXPECT_EQ(checked.records_checked, 0u);

    // Only one of the two files changes, so the update must replace one and leave the other.
    ScratchDir::write_file_at(dir.path() / "tree/readme.txt", bytes("changed\n"));
    db0_update_result updated;
    ASSERT_EQ(db0_update(archive.c_str(), (dir.path() / "tree").string().c_str(), nullptr, &updated, &error), DB0_OK)
        << error.message();
    EXPECT_EQ(updated.replaced, 1u);
    EXPECT_EQ(updated.unchanged, 1u);
    Archive a;
    ASSERT_EQ(open(archive, "bytes", DB0_STRICT, a, error), DB0_OK);
    size_t index = 0;
    std::string readme;
    ASSERT_EQ(db0_find(a.a, "readme.txt", &index, &error), DB0_OK);
    ASSERT_EQ(read_all(a.a, index, readme, error), DB0_OK);
    EXPECT_EQ(readme, "changed\n");

    // Layers after the first one, in order, into a new archive: the later
    // one wins and the archive stays as it was.
    write_tree(dir.path() / "mod", {{"readme.txt", bytes("from the mod\n")}});
    // Owns the text that the pointer array below refers to, so it has to live as long as the
    // options are used.
    const std::string more[] = {(dir.path() / "mod").string()};
    const char* more_layers[] = {more[0].c_str()};
    const std::string modded = (dir.path() / "modded.db0").string();
    db0_update_options layered;
    db0_update_options_init(&layered);
    layered.layers = more_layers;
    layered.layer_count = 1;
    layered.output = modded.c_str();
    const std::vector<uint8_t> before = read_file(archive);
    // The tree is the first layer and mod comes after it, so both hold a readme.txt and the one
    // from mod must win.
    ASSERT_EQ(db0_update(archive.c_str(), (dir.path() / "tree").string().c_str(), &layered, &updated, &error), DB0_OK)
        << error.message();
    // With an output named, the archive that was read must stay the same to the byte.
    EXPECT_EQ(read_file(archive), before);
    Archive m;
    ASSERT_EQ(open(modded, "bytes", DB0_STRICT, m, error), DB0_OK);
    ASSERT_EQ(db0_find(m.a, "readme.txt", &index, &error), DB0_OK);
    ASSERT_EQ(read_all(m.a, index, readme, error), DB0_OK);
    EXPECT_EQ(readme, "from the mod\n");

    // Options from a program built before the layers came: its size ends
    // before them, so what lies past it is not read (here it would name a
    // folder that does not exist), and the update is in place.
    const std::string missing = (dir.path() / "missing/out.db0").string();
    db0_update_options older = layered;
    // The struct is a full copy with its layers still set; only the size tells the library to stop
    // before them.
    older.size = offsetof(db0_update_options, layers);
    older.output = missing.c_str();
    ASSERT_EQ(db0_update(archive.c_str(), (dir.path() / "tree").string().c_str(), &older, &updated, &error), DB0_OK)
        << error.message();
    // The tree was already applied in place above, so both files match. Had the mod layer been
    // read, readme.txt would have been replaced instead.
    EXPECT_EQ(updated.unchanged, 2u);
    // A backup is of an update in place, so not with an output.
    const std::string backed_path = (dir.path() / "backed.db0").string();
    db0_update_options backed = layered;
    backed.backup = 1;
    backed.output = backed_path.c_str();
    Error both;
    EXPECT_EQ(db0_update(archive.c_str(), (dir.path() / "tree").string().c_str(), &backed, nullptr, &both),
              DB0_ERROR_ARGUMENT);
    // The refusal has to come before any output is written.
    EXPECT_FALSE(fs::exists(dir.path() / "backed.db0"));

    // Refused with the words of db0 pack and db0 verify.
    Error refused, damaged;
    EXPECT_EQ(db0_pack((dir.path() / "none").string().c_str(), archive.c_str(), nullptr, nullptr, &refused),
              DB0_ERROR_REFUSED);
    const ProgramResult tool_pack = run_db0(dir.path(), {"pack", (dir.path() / "none").string(), "-o", archive});
    EXPECT_EQ(lines_of(tool_pack.err, "db0: "), lines_of(refused.message()));
    // An existing archive is replaced only when told, as db0 pack --force.
    Error exists;
    const std::string tree = (dir.path() / "tree").string();
    // The archive exists by now and no options are given, so nothing allows it to be replaced.
    EXPECT_EQ(db0_pack(tree.c_str(), archive.c_str(), nullptr, nullptr, &exists), DB0_ERROR_REFUSED);
    const ProgramResult tool_exists = run_db0(dir.path(), {"pack", tree, "-o", archive});
    EXPECT_EQ(lines_of(tool_exists.err, "db0: "), lines_of(exists.message()));
    db0_pack_options forced;
    db0_pack_options_init(&forced);
    forced.force = 1;
    EXPECT_EQ(db0_pack(tree.c_str(), archive.c_str(), &forced, nullptr, &error), DB0_OK) << error.message();
    ScratchDir::write_file_at(dir.path() / "damaged.db0", damaged_archive());
    EXPECT_EQ(db0_verify("damaged.db0", nullptr, nullptr, &damaged), DB0_ERROR_IO);  // not in the current folder
    Error damaged_here;
    const std::string damaged_path = (dir.path() / "damaged.db0").string();
    // The full path finds the file that the bare name above did not, so the status changes from an
    // I/O error to damage.
    EXPECT_EQ(db0_verify(damaged_path.c_str(), nullptr, nullptr, &damaged_here), DB0_ERROR_DAMAGED);
    const ProgramResult tool_verify = run_db0(dir.path(), {"verify", damaged_path});
    EXPECT_EQ(lines_of(tool_verify.err, "db0: "), lines_of(damaged_here.message()));
}

// Different handles on different threads at once (ThreadSanitizer runs it).
TEST(Library, ServesTwoHandlesOnTwoThreads)
{
    ScratchDir dir;
    const GameArchive g = game_archive();
    dir.write_file("game.db0", g.image);
    const std::string path = (dir.path() / "game.db0").string();
    // Each call opens a handle of its own, so the two threads share nothing but the path, which
    // they only read.
    const auto read_everything = [&](std::string& out) {
        Archive a;
        Error error;
        // A failed open leaves `out` empty, which the checks after the join pick up on the main
        // thread.
        if (open(path, "bytes", DB0_STRICT, a, error) != DB0_OK)
            return;
        // Many rounds of small reads make it likely that both threads are at work at the same
        // time.
        for (int round = 0; round < 20; ++round)
            for (size_t i = 0; i < db0_record_count(a.a); ++i) {
                std::string bytes;
                Error e;
                // Records without a file fail here and add nothing, the same on both threads.
                if (read_all(a.a, i, bytes, e, 333) == DB0_OK)
                    out += bytes;
            }
    };
    std::string first, second;
    std::thread other([&] { read_everything(second); });
    read_everything(first);
    // `second` belongs to the other thread until this join; reading it earlier would be a data
    // race.
    other.join();
    // Without this, two runs that both failed to open would compare as equal.
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, second);
}

}  // namespace
}  // namespace db0
