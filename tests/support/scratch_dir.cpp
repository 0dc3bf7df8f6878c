/*
 * Keeps a test's files in a "run" folder inside a sandbox of its own, and takes the whole sandbox
 * away when the object goes. Anything else found in the sandbox was written outside the test's
 * folder.
 */
#include "support/scratch_dir.h"

#include <fstream>
#include <stdexcept>

#include "support/test_system.h"

namespace db0::test {

namespace fs = std::filesystem;

ScratchDir::ScratchDir()
{
    sandbox_ = make_unique_folder("db0test-");
    run_ = sandbox_ / "run";
    fs::create_directory(run_);
}

ScratchDir::~ScratchDir()
{
    remove_tree(sandbox_);
}

void ScratchDir::write_file(const std::string& name, const std::vector<uint8_t>& bytes) const
{
    write_file_at(run_ / name, bytes);
}

void ScratchDir::write_file_at(const fs::path& p, const std::vector<uint8_t>& bytes)
{
    // Lets callers name files in folders that don't exist yet.
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!f)
        throw std::runtime_error("cannot write " + p.string());
}

std::vector<std::string> ScratchDir::outside_entries() const
{
    std::vector<std::string> names;
    // Looks at the sandbox's top level only: a stray folder counts as one name, whatever it holds.
    for (const auto& e : fs::directory_iterator(sandbox_))
        if (e.path().filename() != "run")
            names.push_back(name_bytes(e.path().filename()));
    return names;
}

std::vector<uint8_t> read_file(const fs::path& p)
{
    // A file that can't be opened gives an empty vector, just as an empty file does.
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

}  // namespace db0::test
