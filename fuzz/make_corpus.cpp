// db0-fuzz-corpus: writes the seed corpora of the fuzz targets, built with
// the project's own encoder and archive builder, so that the fuzzers start
// from well-formed inputs and mutate from there.
// Usage: db0-fuzz-corpus FOLDER   (writes FOLDER/<target>/<seed>)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archivebuild/archive_builder.h"
#include "direncode/directory_encoder.h"
#include "format/archive_format.h"
#include "lzo1x/lzo1x.h"
#include "names/name_codepage.h"
#include "support/test_bytes.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using db0::test::bytes;
using db0::test::noise;

void write(const fs::path& root, const std::string& target, const std::string& name, const Bytes& bytes);

// Returns n + 1 records, since an all-zero record 0 comes before the n files; some_records(3)
// gives four.
std::vector<db0::RecordFields> some_records(size_t n)
{
    std::vector<db0::RecordFields> r{{"", 0, 0, 0}};
    // Offsets start at 8 and step by 16, so i = 0, 1, 2 gives 8, 24, 40. The last field is 9 when
    // i is a multiple of 3 and 16 otherwise, so records with equal and with differing sizes both
    // occur.
    for (size_t i = 0; i < n; ++i)
        r.push_back({"data\\maps\\tile_" + std::to_string(i) + ".bin", uint32_t(8 + 16 * i), 16, uint32_t(i % 3 ? 16 : 9)});
    return r;
}

// Writes one seed to root/target/name, making the folder when it is absent. An existing seed of
// that name is truncated, so two seeds of one target must not share a name.
void write(const fs::path& root, const std::string& target, const std::string& name, const Bytes& bytes)
{
    // An archive seeds every target that reads whole archives.
    if (target == "extraction") {
        // The recursion goes one level deep: neither "inspection" nor "compact" is "extraction",
        // so these calls just write their file.
        write(root, "inspection", name, bytes);
        write(root, "compact", name, bytes);
    }
    fs::create_directories(root / target);
    std::ofstream f(root / target / name, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Decoder input: 2 bytes of output size, a flag byte, the stream (plain
// must be below 64 KiB).
Bytes decoder_input(const Bytes& plain, uint32_t limit)
{
    db0::EncoderOptions o;
    o.rescale_limit = limit;
    const Bytes stream = db0::encode_directory(plain, o);
    const auto n = uint32_t(plain.size());
    // The size goes low byte first: 600 bytes become 0x58, 0x02. Any limit other than
    // RESCALE_LIMIT sets bit 0, which the decoder target reads as 0x8000, so a third limit would
    // be encoded one way and decoded another. Bit 1 stays clear, which makes the size count bytes.
    Bytes v{uint8_t(n), uint8_t(n >> 8), uint8_t(limit == db0::RESCALE_LIMIT ? 0 : 1)};
    v.insert(v.end(), stream.begin(), stream.end());
    return v;
}

Bytes archive_of(db0::ArchiveBuilder& b)
{
    return b.finish();
}

void extraction_seeds(const fs::path& root)
{
    using db0::CompressionLevel;
    {
        db0::ArchiveBuilder b;
        b.add_file("readme.txt", bytes("A sample archive.\n"));
        b.add_file("data\\table.csv", bytes(std::string(300, 'a') + "id,name\n1,one\n2,two\n"), CompressionLevel::fast);
        b.add_file("data\\maps\\level1.bin", noise(200, 7));
        b.add_file("data\\maps\\level2.bin", bytes(std::string(400, 'x')), CompressionLevel::best);
        b.add_file("empty.wav", {});
        b.add_file("saves\\", {});
        // add_record takes the fields as given, with no contents. A data offset of 0 must still be
        // 0 after compaction, and the compact target compares no stored bytes for such a record.
        b.add_record({"unused\\skipped.txt", 0, 5, 5});
        write(root, "extraction", "mixed_records", archive_of(b));
    }
    {
        // Names that climb with "..", start at a root, drive or share, or mix separators and dots.
        // Wherever they point, the extraction target demands that nothing appears outside the
        // output folder.
        db0::ArchiveBuilder b;
        b.add_file("..\\escape.txt", bytes("x"));
        b.add_file("a\\..\\..\\x", bytes("x"));
        b.add_file("\\..\\x", bytes("x"));
        b.add_file("/abs", bytes("x"));
        b.add_file("C:\\x", bytes("x"));
        b.add_file("\\\\server\\share", bytes("x"));
        b.add_file("a/b", bytes("x"));
        b.add_file(".\\dot\\.\\file", bytes("kept"));
        write(root, "extraction", "hostile_names", archive_of(b));
    }
    {
        // The clash is tried in both orders: a file whose name is then needed as a folder, and a
        // folder whose name is then needed as a file.
        db0::ArchiveBuilder b;
        b.add_file("file", bytes("first"));
        b.add_file("file\\inside", bytes("second"));
        b.add_file("dir\\", {});
        b.add_file("dir", bytes("third"));
        write(root, "extraction", "file_and_folder_clash", archive_of(b));
    }
    {
        // The first record starts far past the end of the file. The others start at 8 and have at
        // least one size far larger than the archive.
        db0::ArchiveBuilder b;
        b.add_record({"past_end.bin", 0x7FFFFFF0, 10, 10});
        b.add_record({"huge_stored.bin", 8, 0xFFFFFFFF, 0xFFFFFFFF});
        b.add_record({"huge_block.bin", 8, 0xFFFFFFFF, 3});
        b.add_record({"block_cut_short.bin", 8, 100, 0xFFFFF});
        write(root, "extraction", "bad_sizes", archive_of(b));
    }
    {
        // Blocks past the end that claim 4 GiB: all zeros, none held.
        db0::ArchiveBuilder b;
        for (int i = 0; i < 20; ++i)
            b.add_record({"huge" + std::to_string(i), 0x7FFFFFF0, 0xFFFFFFFF, 0xFFFFFFFE});
        write(root, "extraction", "blocks_claiming_4gib_past_end", archive_of(b));
    }
    {
        // Folders nested beyond PATH_MAX (4,200 bytes of path).
        db0::ArchiveBuilder b;
        std::string deep;
        for (int i = 0; i < 2100; ++i)
            deep += "d\\";
        b.add_file(deep + "deep.txt", bytes("deep"));
        write(root, "extraction", "deep_nesting", archive_of(b));
    }
    // Even eight zero bytes and an empty file count as archives that open: the extraction target
    // requires a status of 1 for them, and the inspection target requires opening to succeed.
    write(root, "extraction", "header_only", Bytes(8, 0));
    write(root, "extraction", "empty", {});
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: db0-fuzz-corpus FOLDER\n");
        return 2;
    }
    const fs::path root = argv[1];

    const Bytes dir_small = db0::serialize_directory(some_records(3));
    const Bytes dir_large = db0::serialize_directory(some_records(300));
    for (uint32_t limit : {db0::RESCALE_LIMIT, uint32_t(0x8000)}) {
        // The suffix keeps the two limits' seeds apart; without it the second pass would overwrite
        // the first.
        const std::string suffix = limit == db0::RESCALE_LIMIT ? "_4000" : "_8000";
        write(root, "decoder", "directory_3" + suffix, decoder_input(dir_small, limit));
        write(root, "decoder", "directory_300" + suffix, decoder_input(dir_large, limit));
        write(root, "decoder", "noise" + suffix, decoder_input(noise(600, 3), limit));
    }
    // Three bytes are the least the decoder target accepts, and they leave the stream empty. This
    // seed asks for 16 bytes of output.
    write(root, "decoder", "empty_stream", Bytes{0x10, 0x00, 0x00});
    // The size field is 256 and flag bit 1 makes it count 4-byte units, so 1,024 bytes are asked
    // for from no input.
    write(root, "decoder", "empty_stream_large", Bytes{0x00, 0x01, 0x02});

    write(root, "walk", "three_records", dir_small);
    std::vector<db0::RecordFields> odd{{"root", 1, 2, 3}, {"", 5, 0, 0}, {"skipped", 0, 1, 1}, {"a\\..\\b", 9, 1, 1},
                                     {"C:\\x", 9, 1, 1}, {".\\dot\\", 9, 0, 0}};
    write(root, "walk", "odd_records", db0::serialize_directory(odd));
    // Copies are changed here because dir_small itself is used again for trailing_bytes and the
    // first round_trip seed.
    Bytes cut = dir_small;
    cut.resize(cut.size() - 5);
    write(root, "walk", "cut_short", cut);
    Bytes trailing = dir_small;
    trailing.insert(trailing.end(), {'x', 'y'});
    write(root, "walk", "trailing_bytes", trailing);

    extraction_seeds(root);

    write(root, "round_trip", "directory_matches", [&] {
        Bytes v{0};
        v.insert(v.end(), dir_small.begin(), dir_small.end());
        return v;
    }());
    write(root, "round_trip", "text_tiled_literals", [] {
        Bytes v{3};
        const Bytes t = bytes("data\\maps\\region0\\tile_17.bin");
        v.insert(v.end(), t.begin(), t.end());
        return v;
    }());
    write(root, "round_trip", "noise_tiled_matches", [] {
        Bytes v{2};
        const Bytes n = noise(300, 11);
        v.insert(v.end(), n.begin(), n.end());
        return v;
    }());
    // names: the code page's index in CODEPAGE_NAMES, then the name.
    const std::pair<const char*, std::string> names[] = {
        {"cp932_second_bytes", std::string(1, char(db0::Codepage::cp932)) + "\x95\x5c\x8e\xa6\\\x83\x5c.txt"},
        {"cp932_extensions", std::string(1, char(db0::Codepage::cp932)) + "\x87\x40\xfa\x40\xed\x40\xb1\\a"},
        {"cp932_dots_after_second_byte", std::string(1, char(db0::Codepage::cp932)) + "\x95\x5c..\\\x95\\.."},
        {"cp936", std::string(1, char(db0::Codepage::cp936)) + "\x81\x5c\\\x80\xff"},
        {"cp949", std::string(1, char(db0::Codepage::cp949)) + "\xb0\xa1\\\x81\x5c\xc9\xa1"},
        {"cp1252", std::string(1, char(db0::Codepage::cp1252)) + "caf\xe9\\\x81"},
        {"utf8", std::string(1, char(db0::Codepage::utf8)) + "\xe8\xa1\xa8\\\xc0\xaf\xf4\x90\x80\x80"},
        {"bytes", std::string(1, char(db0::Codepage::bytes)) + "a\\..\\b:c"},
    };
    // The names are std::string, whose stored length lets a code page index of 0 stay in front as
    // an ordinary byte.
    for (const auto& [seed, name] : names)
        write(root, "names", seed, bytes(name));

    // LZO1X blocks: flag byte, position (2 bytes), value, payload.
    auto lzo1x_input = [](uint8_t flags, uint16_t position, uint8_t value, const Bytes& payload) {
        // The position goes low byte first, as the lzo1x target reads it. In the flags below, bits
        // 0-1 pick the block, a shift by 2 the damage and a shift by 4 the room.
        Bytes v{flags, uint8_t(position), uint8_t(position >> 8), value};
        v.insert(v.end(), payload.begin(), payload.end());
        return v;
    };
    Bytes table;
    // Rows repeat their wording but change their digits, so the compressors find matches broken up
    // by short literals.
    for (int i = 0; i < 60; ++i) {
        const Bytes row = bytes("id=" + std::to_string(1000 + i * 7) + ";name=goblin_sword;hp=" +
                               std::to_string(i * 13 % 500) + "\n");
        table.insert(table.end(), row.begin(), row.end());
    }
    write(root, "lzo1x", "table_fast", lzo1x_input(1, 0, 0, table));
    write(root, "lzo1x", "table_best", lzo1x_input(2, 0, 0, table));
    write(root, "lzo1x", "noise_tiled", lzo1x_input(3, 0, 0, noise(300, 5)));
    // One zero byte is tiled to 100,000, the extreme case of a run that matches at distance 1.
    write(root, "lzo1x", "zeros_tiled", lzo1x_input(3, 0, 0, Bytes(1, 0)));
    // Source 0 uses the payload as the block, so it is compressed here; the target then learns its
    // length by expanding it with the library.
    write(root, "lzo1x", "raw_block", lzo1x_input(0, 0, 0, db0::lzo1x_compress(table)));
    write(root, "lzo1x", "table_cut", lzo1x_input(1 | 1 << 2, 40, 0, table));
    // The value must not be 0: it is xored into the byte at 77 modulo the block's length, and 0
    // would leave the block undamaged.
    write(root, "lzo1x", "table_changed", lzo1x_input(2 | 2 << 2, 77, 0x41, table));
    write(root, "lzo1x", "table_trailing_byte", lzo1x_input(1 | 3 << 2, 0, 0x11, table));
    write(root, "lzo1x", "table_room_one_less", lzo1x_input(1 | 1 << 4, 0, 0, table));
    // Room choice 4 adds the value to the length, so the block ends 9 bytes short of the room and
    // must be declined.
    write(root, "lzo1x", "table_room_more", lzo1x_input(2 | 4 << 4, 0, 9, table));
    // The stream: sliding a byte at a time, run in steps, in pieces of 1 to
    // 3 bytes; through 256 KiB and the least input; flat, cut, 4099 bytes.
    write(root, "lzo1x", "stream_steps_tiled", lzo1x_input(3 | 0x80, 1 << 14 | 3 << 12 | 3 << 10, 2, table));
    write(root, "lzo1x", "stream_window_tiled", lzo1x_input(3, 2 << 12, 0, noise(700, 8)));
    // The position does two jobs: 1 << 10 | 70 is 1094, whose bits 10-11 pick the 4099-byte input,
    // while the cut falls at 1094 modulo the block's length, not simply at 70. Bits 12-13 are 0,
    // which makes the window as large as the room.
    write(root, "lzo1x", "stream_flat_cut", lzo1x_input(1 | 1 << 2, 1 << 10 | 70, 0, table));
    return 0;
}
