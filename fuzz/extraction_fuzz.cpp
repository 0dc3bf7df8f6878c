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

#include "archive/archive_format.h"
#include "common/unique_fd.h"
#include "fuzz/fuzz_check.h"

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

// The folder that holds every scratch folder, made once per process.
const fs::path& base_folder()
{
    static const fs::path base = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/db0fuzz-XXXXXX";
        require(::mkdtemp(tmpl.data()) != nullptr, "can't make the base folder");
        return fs::path(tmpl);
    }();
    return base;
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
        db0::UniqueFd start(::open(scratch.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        require(start.valid(), "can't open the scratch folder");
        db0::ExtractOptions options;
        options.start_dir = start.get();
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
        for (const auto& e : fs::recursive_directory_iterator(out)) {
            const auto st = e.symlink_status();
            require(fs::is_directory(st) || fs::is_regular_file(st), "the run made something other than files and folders");
        }
    }
    fs::remove_all(scratch, ec);
    return 0;
}
