#include "pack/archive_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <utility>

#include "archive/output_tree.h"

namespace db0 {

namespace {

constexpr size_t BUFFER_SIZE = 1 << 20;
constexpr mode_t ARCHIVE_MODE = 0666;

// A name beside the target that no one else uses: hidden, and marked with
// the process id.
std::string temporary_name(const std::string& base, unsigned attempt)
{
    return "." + base + "." + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".tmp";
}

// Gives the nameless file `fd` the name `name` in `dir`: through /proc,
// which needs no privilege, else by the descriptor itself.
int link_nameless(int fd, int dir, const std::string& name)
{
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, proc.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    if (errno == EEXIST)
        return errno;
    return ::linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

}  // namespace

ArchiveFile::ArchiveFile(ArchiveFile&& o) noexcept
    : dir_(std::move(o.dir_)), fd_(std::move(o.fd_)), base_(std::move(o.base_)),
      temp_name_(std::exchange(o.temp_name_, {})), committed_(o.committed_), error_(o.error_),
      position_(o.position_), buffer_(std::move(o.buffer_))
{
}

ArchiveFile ArchiveFile::create(const std::string& target, int& error)
{
    ArchiveFile f;
    const std::filesystem::path path(target);
    f.base_ = path.filename().string();
    if (f.base_.empty() || f.base_ == "." || f.base_ == "..") {
        error = EISDIR;
        return f;
    }
    const std::string folder = path.has_parent_path() ? path.parent_path().string() : ".";
    f.dir_.reset(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!f.dir_.valid()) {
        error = errno;
        return f;
    }
    f.fd_.reset(::openat(f.dir_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, ARCHIVE_MODE));
    for (unsigned attempt = 0; !f.fd_.valid() && attempt < 100; ++attempt) {
        // No O_TMPFILE here (EOPNOTSUPP, or EISDIR on old kernels): fall
        // back to a hidden name.
        if (attempt == 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            break;
        if (attempt != 0 && errno != EEXIST)
            break;
        f.temp_name_ = temporary_name(f.base_, attempt);
        f.fd_.reset(::openat(f.dir_.get(), f.temp_name_.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC,
                             ARCHIVE_MODE));
    }
    if (!f.fd_.valid()) {
        error = errno;
        f.temp_name_.clear();
        return f;
    }
    error = 0;
    f.buffer_.reserve(BUFFER_SIZE);
    return f;
}

ArchiveFile::~ArchiveFile()
{
    if (!committed_ && !temp_name_.empty())
        ::unlinkat(dir_.get(), temp_name_.c_str(), 0);
}

int ArchiveFile::fail(int error)
{
    if (error_ == 0)
        error_ = error;
    return error_;
}

int ArchiveFile::flush()
{
    if (error_ != 0)
        return error_;
    if (int err = write_all(fd_.get(), buffer_.data(), buffer_.size()); err != 0)
        return fail(err);
    buffer_.clear();
    return 0;
}

int ArchiveFile::append(std::span<const uint8_t> bytes)
{
    if (error_ != 0)
        return error_;
    if (buffer_.size() + bytes.size() > BUFFER_SIZE && flush() != 0)
        return error_;
    if (bytes.size() >= BUFFER_SIZE) {
        if (int err = write_all(fd_.get(), bytes.data(), bytes.size()); err != 0)
            return fail(err);
    } else {
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    }
    position_ += bytes.size();
    return 0;
}

int ArchiveFile::write_at(uint64_t offset, std::span<const uint8_t> bytes)
{
    if (flush() != 0)
        return error_;
    const ssize_t n = ::pwrite(fd_.get(), bytes.data(), bytes.size(), off_t(offset));
    if (n < 0)
        return fail(errno);
    return size_t(n) == bytes.size() ? 0 : fail(EIO);
}

int ArchiveFile::commit()
{
    if (flush() != 0)
        return error_;
    // On the disk before the name points at it, so that a crash leaves the
    // old archive or the new one, never a hollow file.
    if (::fdatasync(fd_.get()) != 0)
        return fail(errno);
    if (temp_name_.empty()) {
        // Give the nameless file a hidden name, then rename that over the
        // target: a link can't replace an existing file, a rename can.
        for (unsigned attempt = 0;; ++attempt) {
            const std::string name = temporary_name(base_, attempt);
            const int err = link_nameless(fd_.get(), dir_.get(), name);
            if (err == 0) {
                temp_name_ = name;
                break;
            }
            if (err != EEXIST || attempt == 100)
                return fail(err);
        }
    }
    if (::renameat(dir_.get(), temp_name_.c_str(), dir_.get(), base_.c_str()) != 0)
        return fail(errno);
    committed_ = true;
    if (::close(fd_.release()) != 0)
        return fail(errno);
    return 0;
}

}  // namespace db0
