#include "textout/text_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace db0 {

namespace {

// An output that the wait calls writable but that refuses the write this
// many times in a row is taken to have failed: the wait would never end.
constexpr unsigned MAX_STALLS = 64;

}  // namespace

TextOutput::TextOutput(Buffering buffering, WriteCall write_call, WaitCall wait_call, AfterFailure after_failure)
    : buffering_(buffering), write_call_(write_call != nullptr ? write_call : platform::write_standard_output),
      wait_call_(wait_call != nullptr ? wait_call : platform::wait_for_standard_output),
      after_failure_(after_failure)
{
}

void TextOutput::write_out(const char* data, size_t len)
{
    unsigned stalls = 0;
    int failure = 0;
    while (len != 0 && failure == 0) {
        // One call moves at most about 2 GiB.
        const size_t chunk = len < (size_t(1) << 30) ? len : size_t(1) << 30;
        int error = 0;
        const long n = write_call_(data, chunk, error);
        if (n > 0) {
            data += n;
            len -= size_t(n);
            stalls = 0;
        } else if (n < 0 && error == EINTR) {
            continue;
        } else if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK)) {
            // Someone made the output non-blocking (it is shared with the
            // process that started us): wait for the reader to catch up
            // rather than lose the lines.
            if (++stalls > MAX_STALLS)
                failure = error;
            else
                failure = wait_call_();
        } else {
            // A write of nothing, for a request of more, makes no progress.
            failure = n == 0 ? EIO : error;
        }
    }
    if (failure != 0) {
        if (error_ == 0)
            error_ = failure;
        stopped_ = after_failure_ == AfterFailure::stop;
    }
}

void TextOutput::write(std::string_view bytes)
{
    if (stopped_ || bytes.empty())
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
    if (held_ != 0 && !stopped_)
        write_out(buffer_, held_);
    held_ = 0;
    return error_ == 0;
}

TextOutput::Buffering standard_output_buffering()
{
    return platform::is_terminal(stdout) ? TextOutput::Buffering::line : TextOutput::Buffering::full;
}

}  // namespace db0
