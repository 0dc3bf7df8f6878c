// What a program prints on its standard output, written to a descriptor
// through a buffer of its own.
//
// Stdio is not used for it: it gives up on a write that a signal
// interrupts (EINTR) or that finds a non-blocking pipe full (EAGAIN), drops
// what it held, and says nothing. Here an interrupted or short write is
// retried, a full non-blocking descriptor is waited for, and any other
// failure is kept as a value for the program to report. A closed pipe
// still ends the process by SIGPIPE, as it does any other tool's, unless
// the process ignores that signal; then EPIPE is such a failure.
//
// Whatever happens, the descriptor receives a prefix of the bytes given,
// in order: after the first failure nothing more is written.
#pragma once

#include <cstddef>
#include <string_view>
#include <sys/types.h>

namespace db0 {

class TextOutput {
public:
    enum class Buffering {
        full,  // written out when the buffer is full and by flush()
        line,  // also at the end of every line: for a terminal, which someone watches
    };
    // The system call that writes (write(2) by default); tests pass one
    // that fails on purpose. Same contract as write(2).
    using WriteCall = ssize_t (*)(int fd, const void* data, size_t len);

    static constexpr size_t CAPACITY = size_t(64) << 10;

    // Writes to `fd`, which stays the caller's. Allocates nothing, ever.
    TextOutput(int fd, Buffering buffering, WriteCall write_call = nullptr);
    TextOutput(const TextOutput&) = delete;
    TextOutput& operator=(const TextOutput&) = delete;
    // Does not flush: call flush() and look at error() first.
    ~TextOutput() = default;

    // Appends `bytes`; writes out what the buffering calls for.
    void write(std::string_view bytes);
    // Writes out everything held so far. Returns false when the output has
    // failed, now or before.
    bool flush();
    // The errno of the first failed write, 0 while none has failed.
    int error() const { return error_; }

private:
    void write_out(const char* data, size_t len);

    int fd_;
    Buffering buffering_;
    WriteCall write_call_;
    int error_ = 0;
    size_t held_ = 0;
    char buffer_[CAPACITY];
};

// Line buffering for a terminal, full buffering for anything else: what
// stdio does for stdout, so that a watched run shows each line at once and
// a redirected one costs few writes.
TextOutput::Buffering buffering_for(int fd);

}  // namespace db0
