// The whole run on an arbitrary archive, in a scratch folder of its own.
//
// Each input is written as "gamedata.db0" into a fresh folder and extracted
// there through a directory descriptor. Afterwards the folder must hold
// nothing but "gamedata.db0" (unchanged) and a "gamedata" folder of plain
// files and folders, the folder above it nothing but the scratch folder, and
// the run must have returned 1 and closed every descriptor it opened.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "format/archive_format.h"
#include "extract/extraction.h"
#include "fuzz/fuzz_check.h"
#include "platform/platform.h"
#include "tests/support/unique_fd.h"

namespace {

namespace fs = std::filesystem;
using db0::fuzz::require;

// Records what the run reports, so that its calls are exercised; nothing is
// printed, a fuzzer runs millions of inputs.
class RecordingReport final : public db0::ExtractionReport {
public:
    void record_started(const db0::DirectoryRecord& r) override { last_name_.assign(r.name); ++started_; }
    void problem(std::string_view subject, std::string_view what, std::string_view reason) override
    {
        require(!what.empty() && !reason.empty(), "a problem was reported without its step or reason");
        last_name_.assign(subject);
        ++problems_;
    }

private:
    std::string last_name_;
    size_t started_ = 0;
    size_t problems_ = 0;
};

fs::path base_path;

void remove_base_folder()
{
    std::error_code ec;
    fs::remove_all(base_path, ec);
}

// The folder that holds every scratch folder, made once per process and
// removed at its exit.
const fs::path& base_folder()
{
    if (base_path.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/db0fuzz-XXXXXX";
        require(::mkdtemp(tmpl.data()) != nullptr, "can't make the base folder");
        base_path = tmpl;
        std::atexit(remove_base_folder);
    }
    return base_path;
}

std::vector<std::string> entries(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    return names;
}

// The lowest free descriptor: unchanged by a run that closes what it opens.
int lowest_free_fd()
{
    const int fd = ::dup(0);
    ::close(fd);
    return fd;
}

void write_archive(const fs::path& path, const uint8_t* data, size_t size)
{
    db0::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    require(fd.valid(), "can't write the archive");
    while (size != 0) {
        const ssize_t n = ::write(fd.get(), data, size);
        require(n > 0, "can't write the archive");
        data += n;
        size -= size_t(n);
    }
}

// Checks that the tree in the current folder holds only plain files and
// folders, and removes it, leaving the current folder where it was. A run
// can nest folders deeper than any path or descriptor stack allows, so this
// walks by chdir, keeps nothing open, and finds its way back up by inode.
void check_and_remove_tree()
{
    size_t depth = 0;
    for (;;) {
        DIR* d = ::opendir(".");
        require(d != nullptr, "can't read a folder of the output");
        std::string entry;
        struct stat st {};
        while (const dirent* e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
                continue;
            entry = e->d_name;
            break;
        }
        ::closedir(d);
        if (!entry.empty()) {
            require(::lstat(entry.c_str(), &st) == 0, "can't stat an output entry");
            if (S_ISDIR(st.st_mode)) {
                require(::chdir(entry.c_str()) == 0, "can't enter an output folder");
                ++depth;
            } else {
                require(S_ISREG(st.st_mode), "the run made something other than files and folders");
                require(::unlink(entry.c_str()) == 0, "can't remove an output file");
            }
            continue;
        }
        if (depth == 0)
            return;
        // This folder is empty: go up and remove it by its inode.
        struct stat self {};
        require(::stat(".", &self) == 0 && ::chdir("..") == 0, "can't leave an output folder");
        --depth;
        DIR* up = ::opendir(".");
        require(up != nullptr, "can't read a folder of the output");
        std::string name;
        while (const dirent* e = ::readdir(up))
            if (e->d_ino == self.st_ino && std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                name = e->d_name;
        ::closedir(up);
        require(!name.empty() && ::rmdir(name.c_str()) == 0, "can't remove an output folder");
    }
}

bool same_contents(const fs::path& path, const uint8_t* data, size_t size)
{
    db0::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return false;
    std::vector<uint8_t> got(size + 1);
    size_t have = 0;
    for (;;) {
        const ssize_t n = ::read(fd.get(), got.data() + have, got.size() - have);
        if (n <= 0)
            break;
        have += size_t(n);
        if (have == got.size())
            break;
    }
    return have == size && (size == 0 || std::memcmp(got.data(), data, size) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fs::path& base = base_folder();
    const fs::path scratch = base / "run";
    std::error_code ec;
    fs::remove_all(scratch, ec);
    require(fs::create_directory(scratch), "can't make the scratch folder");
    const fs::path archive = scratch / db0::ARCHIVE_NAME;
    write_archive(archive, data, size);

    const int free_before = lowest_free_fd();
    int status = 0;
    {
        int error = 0;
        const db0::platform::Folder start = db0::platform::open_folder(scratch.string(), {}, error);
        require(start.valid(), "can't open the scratch folder");
        db0::ExtractOptions options;
        options.start_dir = &start;
        RecordingReport report;
        status = db0::run_extraction(options, report);
    }
    require(status == 1, "a run on an archive that opens did not return 1");
    require(lowest_free_fd() == free_before, "the run left a descriptor open");

    require(entries(base) == std::vector<std::string>{"run"}, "something was written beside the scratch folder");
    for (const std::string& name : entries(scratch))
        require(name == db0::ARCHIVE_NAME || name == db0::OUTPUT_FOLDER,
                "something other than the archive and the output folder was written");
    require(same_contents(archive, data, size), "the archive was changed");
    const fs::path out = scratch / db0::OUTPUT_FOLDER;
    if (fs::exists(fs::symlink_status(out))) {
        require(fs::is_directory(fs::symlink_status(out)), "the output folder is not a folder");
        const db0::UniqueFd back(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        require(back.valid() && ::chdir(out.c_str()) == 0, "can't enter the output folder");
        check_and_remove_tree();
        require(::fchdir(back.get()) == 0, "can't return from the output folder");
    }
    fs::remove_all(scratch, ec);
    return 0;
}
