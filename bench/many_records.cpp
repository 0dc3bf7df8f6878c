// bench-many-records: writes an archive of COUNT empty records whose names
// spread over folders as a game's data does (a few top folders, hundreds of
// folders below them, up to 400 files each), for timing the completion of
// record names. Usage: bench-many-records COUNT PATH
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archivebuild/archive_builder.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench-many-records COUNT PATH\n");
        return 2;
    }
    const unsigned long count = std::strtoul(argv[1], nullptr, 10);
    const char* tops[] = {"levels", "textures", "sound", "scripts", "models"};
    db0::ArchiveBuilder b;
    for (unsigned long i = 0; i < count; ++i) {
        const unsigned long folder = i / 400;
        const std::string name = std::string(tops[folder % 5]) + "\\group" + std::to_string(folder % 37) + "\\set" +
                                 std::to_string(folder) + "\\item" + std::to_string(i % 400) + ".dat";
        b.add_file(name, {});
    }
    const std::vector<uint8_t> image = b.finish();
    std::FILE* f = std::fopen(argv[2], "wb");
    if (f == nullptr || std::fwrite(image.data(), 1, image.size(), f) != image.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "bench-many-records: %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    return 0;
}
