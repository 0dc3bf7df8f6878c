// What the test support does differently on Linux and Windows.
#pragma once

#include <filesystem>
#include <cstdint>
#include <string>
#include <vector>

namespace db0::test {

// Creates a new, empty folder named `prefix` and a unique ending in the
// system's folder for temporary files, and returns its path.
std::filesystem::path make_unique_folder(const std::string& prefix);

// Removes `root` and everything below it, also where tests left folders
// without permissions or nested them past the system's path limit.
void remove_tree(const std::filesystem::path& root);

// The name of one entry (a path's last component) as a program that takes
// names as bytes sees it: on Linux its bytes, on Windows the name in the
// ANSI code page, as db0unpack wrote it from the archive's bytes.
std::string name_bytes(const std::filesystem::path& name);

// Makes `link` a symbolic link to the folder `target` (relative to the
// link's folder). Returns false where the system can't (wine makes none).
bool make_folder_link(const std::filesystem::path& target, const std::filesystem::path& link);

// The contents of the file at `path`, which may be longer than the
// system's plain paths allow (Windows: 260 characters).
std::vector<uint8_t> read_long_path_file(const std::filesystem::path& path);

#ifdef _WIN32
// `path` held open while the object lives, as a running game may hold its
// archive: reads and writes shared, deletion not, so that no rename can
// replace the file meanwhile (on Linux an open file stops no rename).
class HeldOpen {
public:
    explicit HeldOpen(const std::filesystem::path& path);
    ~HeldOpen();
    HeldOpen(const HeldOpen&) = delete;
    HeldOpen& operator=(const HeldOpen&) = delete;
    bool held() const;

private:
    void* handle_;
};
#endif

}  // namespace db0::test
