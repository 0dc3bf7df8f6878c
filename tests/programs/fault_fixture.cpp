// Writes the archives that tests/run_strace_faults.py extracts under
// injected system-call failures.
//
//   fault-fixture small PATH   folders of stored and LZO1X files, an empty
//                              file, an empty folder, and a stored block
//                              that runs past the archive's end (its file
//                              is extended to its size, a hole)
//   fault-fixture large PATH   about 2,000 files, 60 MB: a run long enough
//                              to be killed in the middle
#include <cstdio>
#include <string>
#include <vector>

#include "archivebuild/archive_builder.h"
#include "support/test_bytes.h"

namespace {

using namespace db0;

std::vector<uint8_t> small_archive()
{
    ArchiveBuilder b;
    b.add_file("readme.txt", test::bytes("the fault fixture\n"));
    for (int f = 0; f < 5; ++f) {
        const std::string folder = "folder" + std::to_string(f) + "\\";
        for (int i = 0; i < 6; ++i) {
            const std::string name = folder + "file" + std::to_string(i);
            const size_t size = size_t(1000 + 23000 * i * (f + 1));
            if (i % 2 == 0)
                b.add_file(name + ".txt", test::compressible(size), CompressionLevel::fast);
            else
                b.add_file(name + ".bin", test::noise(size, uint32_t(7 * f + i)));
        }
    }
    b.add_file("folder0\\sub\\empty.txt", {});
    b.add_file("saves\\", {});
    // Runs past the end of the archive: what it holds is copied, the rest
    // is a hole of zeros.
    b.add_record({"cut.bin", 8, 10000000, 10000000});
    b.add_file("last.txt", test::bytes("last\n"));
    return b.finish();
}

std::vector<uint8_t> large_archive()
{
    ArchiveBuilder b;
    for (int i = 0; i < 2000; ++i) {
        const std::string name = "dir" + std::to_string(i % 20) + "\\file" + std::to_string(i);
        const size_t size = size_t(1024 + (i * 7919) % 60000);
        if (i % 3 == 0)
            b.add_file(name + ".bin", test::noise(size, uint32_t(i)));
        else
            b.add_file(name + ".txt", test::compressible(size), CompressionLevel::fast);
    }
    return b.finish();
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string kind = argc == 3 ? argv[1] : "";
    if (kind != "small" && kind != "large") {
        std::fprintf(stderr, "usage: fault-fixture small|large PATH\n");
        return 2;
    }
    const std::vector<uint8_t> image = kind == "small" ? small_archive() : large_archive();
    std::FILE* f = std::fopen(argv[2], "wb");
    const bool ok = f != nullptr && std::fwrite(image.data(), 1, image.size(), f) == image.size();
    if (f == nullptr || std::fclose(f) != 0 || !ok) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
