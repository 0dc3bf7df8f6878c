#include "textout/text_output.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace db0 {

namespace {

// A non-blocking descriptor that poll() calls writable but that refuses
// the write this many times in a row is taken to have failed: the wait
// would never end.
constexpr unsigned MAX_STALLS = 64;

ssize_t system_write(int fd, const void* data, size_t len)
{
    return ::write(fd, data, len);
}

// Waits until `fd` takes bytes again; false (errno set) when it can't tell.
bool wait_writable(int fd)
{
    pollfd p{fd, POLLOUT, 0};
    for (;;) {
        const int n = ::poll(&p, 1, -1);
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

}  // namespace

TextOutput::TextOutput(int fd, Buffering buffering, WriteCall write_call)
    : fd_(fd), buffering_(buffering), write_call_(write_call != nullptr ? write_call : system_write)
{
}

void TextOutput::write_out(const char* data, size_t len)
{
    unsigned stalls = 0;
    while (len != 0 && error_ == 0) {
        // write(2) moves at most about 2 GiB at once.
        const size_t chunk = len < (size_t(1) << 30) ? len : size_t(1) << 30;
        const ssize_t n = write_call_(fd_, data, chunk);
        if (n > 0) {
            data += n;
            len -= size_t(n);
            stalls = 0;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Someone made the descriptor non-blocking (it is shared with
            // the process that started us): wait for the reader to catch up
            // rather than lose the lines.
            const int again = errno;
            if (++stalls > MAX_STALLS)
                error_ = again;
            else if (!wait_writable(fd_))
                error_ = errno;
        } else {
            // A write of 0 bytes for a request of more makes no progress.
            error_ = n == 0 ? EIO : errno;
        }
    }
}

void TextOutput::write(std::string_view bytes)
{
    if (error_ != 0 || bytes.empty())
        return;
    if (held_ + bytes.size() > CAPACITY) {
        flush();
        if (bytes.size() >= CAPACITY) {
            write_out(bytes.data(), bytes.size());
            return;
        }
    }
    std::memcpy(buffer_ + held_, bytes.data(), bytes.size());
    held_ += bytes.size();
    if (buffering_ == Buffering::line && bytes.find('\n') != std::string_view::npos)
        flush();
}

bool TextOutput::flush()
{
    if (held_ != 0 && error_ == 0)
        write_out(buffer_, held_);
    held_ = 0;
    return error_ == 0;
}

TextOutput::Buffering buffering_for(int fd)
{
    return ::isatty(fd) == 1 ? TextOutput::Buffering::line : TextOutput::Buffering::full;
}

}  // namespace db0
