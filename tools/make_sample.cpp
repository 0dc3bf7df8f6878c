// db0-sample: writes a small sample archive, so that the tool can be tried
// without the game's own. Usage: db0-sample PATH
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archivebuild/archive_builder.h"

namespace {

// Builds a small archive in memory and writes it to the path given as the only argument. The
// entries mix repetitive text, noise, empty data and a bare record, added at differing compression
// settings. The output file is opened only once the whole image is built.
std::vector<uint8_t> text(const std::string& s)
{
    return {s.begin(), s.end()};
}

// The columns cycle at different lengths: row 20 is "20,monster_3,30,6".
std::vector<uint8_t> repeated_records(unsigned count)
{
    std::string s = "id,name,hp,attack\n";
    for (unsigned i = 0; i < count; ++i)
        s += std::to_string(i) + ",monster_" + std::to_string(i % 17) + "," + std::to_string(10 + i % 90) +
             "," + std::to_string(i % 7) + "\n";
    return text(s);
}

// The fixed seed and the wrapping 32-bit arithmetic give the same bytes on each run.
std::vector<uint8_t> noise(size_t n)
{
    std::vector<uint8_t> v(n);
    uint32_t x = 12345;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 24);
    }
    return v;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: db0-sample PATH\n");
        return 2;
    }
    using db0::CompressionLevel;
    db0::ArchiveBuilder b;
    b.add_file("readme.txt", text("A sample archive.\n"));
    b.add_file("data\\monsters.csv", repeated_records(400), CompressionLevel::fast);
    b.add_file("data\\maps\\level1.bin", noise(3000));
    b.add_file("data\\maps\\level2.bin", repeated_records(50), CompressionLevel::best);
    b.add_file("sound\\empty.wav", {});
    b.add_file("saves\\", {});
    b.add_record({"unused\\skipped.txt", 0, 5, 5});  // data_offset 0: not extracted
    const std::vector<uint8_t> image = b.finish();

    std::FILE* f = std::fopen(argv[1], "wb");
    if (f == nullptr) {
        std::fprintf(stderr, "db0-sample: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    const bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
    // fclose comes first in the test so that the file is closed even after a short write; it can
    // also report buffered data that failed to reach the file.
    if (std::fclose(f) != 0 || !ok) {
        std::fprintf(stderr, "db0-sample: %s: writing failed\n", argv[1]);
        return 1;
    }
    return 0;
}
