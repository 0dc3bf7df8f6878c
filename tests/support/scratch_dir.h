// A scratch folder for a test: <sandbox>/run, where the sandbox holds
// nothing else, so a test can prove that nothing was written beside it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace db0::test {

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return run_; }
    const std::filesystem::path& sandbox() const { return sandbox_; }

    // Writes `bytes` to path()/name, creating folders on the way.
    void write_file(const std::string& name, const std::vector<uint8_t>& bytes) const;
    static void write_file_at(const std::filesystem::path& p, const std::vector<uint8_t>& bytes);
    // Names in the sandbox other than "run": empty when nothing leaked.
    std::vector<std::string> outside_entries() const;

private:
    std::filesystem::path sandbox_;
    std::filesystem::path run_;
};

std::vector<uint8_t> read_file(const std::filesystem::path& p);

}  // namespace db0::test
