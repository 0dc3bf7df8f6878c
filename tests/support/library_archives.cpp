/*
 * Builds the test archives in memory with ArchiveBuilder and writes each finished image to disk
 * through ScratchDir::write_file_at.
 */
#include "support/library_archives.h"

#include "archivebuild/archive_builder.h"
#include "support/game_archive.h"
#include "support/scratch_dir.h"
#include "support/test_bytes.h"

namespace db0::test {

std::vector<uint8_t> damaged_archive()
{
    ArchiveBuilder b;
    // Room for the directory is taken ahead of the data and filled by finish_at, so cutting the
    // tail further down leaves the directory whole.
    const uint32_t directory_at = b.reserve(512);
    b.add_file("good.txt", bytes("fine\n"));
    b.add_file("broken.csv", compressible(30000), CompressionLevel::fast);
    b.add_file("cut.bin", noise(5000, 3));
    std::vector<uint8_t> image = b.finish_at(directory_at, 512);
    const RecordFields& broken = b.records()[1];
    for (size_t i = 40; i < 60; ++i)
        image[broken.data_offset + i] = 0xFF;
    // cut.bin was added last with 5000 bytes, so losing 2000 from the end falls inside its data
    // and spares the other two.
    image.resize(image.size() - 2000);
    return image;
}

std::vector<uint8_t> japanese_archive()
{
    ArchiveBuilder j;
    j.add_file("\x95\x5c\x8e\xa6\\\x83\x5c\x83\x74\x83\x67.txt", compressible(3000), CompressionLevel::fast);
    j.add_file("\x95\x5c\x8e\xa6\\readme.txt", bytes("yomu\n"));
    return j.finish();
}

void write_library_archives(const std::filesystem::path& dir)
{
    ScratchDir::write_file_at(dir / "game.db0", game_archive().image);
    ScratchDir::write_file_at(dir / "damaged.db0", damaged_archive());
    ScratchDir::write_file_at(dir / "japanese.db0", japanese_archive());
}

}  // namespace db0::test
