/*
 * Builds the fixture archive in memory and, from the same inputs, what a reader or an extraction
 * must find in it. game_archive() reserves room for the directory, adds blocks and junk in file
 * order, then writes the directory back into that room. The variant with a further record starts
 * from that finished image, and tree_snapshot_of gives an expected tree the form of a snapshot.
 */
#include "support/game_archive.h"

#include <stdexcept>

#include "format/update_trailer.h"
#include "support/test_bytes.h"

namespace db0::test {

const RecordFields& GameArchive::record(const std::string& name) const
{
    for (auto r = records.rbegin(); r != records.rend(); ++r)
        if (r->name == name)
            return *r;
    throw std::out_of_range("no record " + name);
}

std::vector<uint8_t> GameArchive::stored_bytes(const RecordFields& r) const
{
    // `r` must lie inside the image; for the skipped record, whose offset is 0, this gives the
    // first five bytes of the file, not a block.
    return {image.begin() + r.data_offset, image.begin() + r.data_offset + r.stored_size};
}

GameArchive game_archive()
{
    GameArchive g;
    g.header_word = 0x30424447;
    g.block_words = {0x00000002, 0xDEADBEEF, 0x12345678, 0xFFFFFFFF};
    g.record0 = {"GAME ARCHIVE v2.1", 0x00000400, 0x00001234, 0x0000BEEF, 0x00020001};

    ArchiveBuilder b;
    b.set_header_word(g.header_word);
    b.set_block_words(g.block_words);
    b.set_record0(g.record0);
    // Room for the directory before the data; what it leaves over is dead.
    constexpr size_t DIRECTORY_ROOM = 1024;
    const uint32_t directory_at = b.reserve(DIRECTORY_ROOM, 0xDD);

    const auto music = noise(3000, 7);
    std::vector<uint8_t> monsters = bytes("id,name,hp\n");
    const auto table = compressible(20000);
    monsters.insert(monsters.end(), table.begin(), table.end());
    const auto readme = compressible(4000);
    std::vector<uint8_t> level = bytes("LEVEL1");
    for (int i = 0; i < 300; ++i) {
        const auto row = bytes("tile " + std::to_string(i % 13) + " wall\n");
        level.insert(level.end(), row.begin(), row.end());
    }
    const auto items = bytes("sword,3\nshield,5\n");

    b.add_file(GAME_MUSIC, music, CompressionLevel::store, 0x50A7D001);
    const uint32_t junk1 = b.reserve(100, 0xEE);
    b.add_file(GAME_MONSTERS, monsters, CompressionLevel::fast, 0xC0FFEE02);
    b.add_file(GAME_README, readme, CompressionLevel::store, 0x1EAD0003);
    b.add_file(GAME_LEVEL, level, CompressionLevel::best, 0xA0000004);
    // Copying the record just added takes over its offset and sizes, so this has to follow the
    // level's add_file directly.
    RecordFields alias = b.records().back();
    alias.name = GAME_LEVEL_ALIAS;
    alias.unexamined = 0xA0000005;
    b.add_record(alias);
    b.add_record({GAME_SKIPPED, 0, 5, 5, 0x0BAD0006});
    const uint32_t junk2 = b.reserve(37, 0x99);
    // The offset just past the junk is not 0, so this folder does not count as skipped, yet it
    // owns no bytes.
    b.add_record({"saves\\", junk2 + 37, 0, 0, 0x5A7E0007});
    b.add_file("empty.dat", {}, CompressionLevel::store, 0xE0000008);
    b.add_file(GAME_ITEMS, items, CompressionLevel::store, 0x17E30009);
    const uint32_t junk3 = b.reserve(11, 0x42);

    g.records = b.records();
    // Indexes follow the order of the calls above: 1 is the monsters table, 3 the level. Equal
    // sizes would mean a block kept uncompressed.
    if (g.records[1].stored_size == g.records[1].file_size || g.records[3].stored_size == g.records[3].file_size)
        throw std::logic_error("the fixture's LZO1X records came out stored");
    g.image = b.finish_at(directory_at, DIRECTORY_ROOM);
    g.directory_offset = directory_at;

    std::vector<RecordFields> all = {g.record0};
    all.insert(all.end(), g.records.begin(), g.records.end());
    // Encodes the same directory again to learn its length; a block of 300 bytes, say, would leave
    // 724 dead bytes of the 1024.
    const size_t block_size = directory_block_bytes(g.block_words, serialize_directory(all)).size();
    g.dead = {{directory_at + block_size, DIRECTORY_ROOM - block_size}, {junk1, 100}, {junk2, 37}, {junk3, 11}};

    g.tree = {
        {"sound/music.ogg", music},  {"data/monsters.csv", monsters}, {"readme.txt", readme},
        {"maps/level1.bin", level},  {"maps/level1_alias.bin", level}, {"saves", std::nullopt},
        {"empty.dat", bytes("")},    {"data/items.csv", items},
    };
    return g;
}

std::vector<uint8_t> with_record_over_header_word(const GameArchive& g, bool history)
{
    ArchiveBuilder b;
    // Starting from the whole old image keeps each block at its offset and the old directory's
    // bytes in place, for the trailer to lead back to.
    b.image() = g.image;
    b.set_header_word(g.header_word);
    b.set_block_words(g.block_words);
    b.set_record0(g.record0);
    for (const RecordFields& r : g.records)
        b.add_record(r);
    b.add_record({GAME_HEADER_WORD, DIRECTORY_OFFSET_AT, 4, 4, 0});
    std::vector<uint8_t> image = b.finish();
    if (history) {
        // Read after finish(), which has put the new directory's offset in the header.
        const uint32_t directory_at = load_u32le(&image[DIRECTORY_OFFSET_AT]);
        const auto t = update_trailer_bytes({directory_at, g.directory_offset, uint32_t(g.image.size()), 0, 0, 1, 0});
        image.insert(image.end(), t.begin(), t.end());
    }
    return image;
}

TreeSnapshot tree_snapshot_of(const std::map<std::string, std::optional<std::vector<uint8_t>>>& tree)
{
    TreeSnapshot snap;
    for (const auto& [path, contents] : tree) {
        snap[path] = contents ? file(std::string(contents->begin(), contents->end())) : folder();
        // Adds each parent: a/b/c.txt gives a/b, then a. The loop must stop at cut 0, since cut -
        // 1 would wrap round to npos and search from the path's end again, forever.
        for (size_t cut = path.rfind('/'); cut != std::string::npos && cut != 0; cut = path.rfind('/', cut - 1))
            snap[path.substr(0, cut)] = folder();
    }
    return snap;
}

}  // namespace db0::test
