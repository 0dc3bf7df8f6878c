// What a program prints on its standard output, written through a buffer
// of its own.
//
// Stdio is not used for it: it gives up on a write that a signal
// interrupts (EINTR) or that finds a non-blocking pipe full (EAGAIN), drops
// what it held, and says nothing. Here an interrupted or short write is
// retried, a full non-blocking output is waited for, and any other failure
// is kept as a value for the program to report. A closed pipe still ends
// the process by SIGPIPE, as it does any other tool's, unless the process
// ignores that signal; then EPIPE is such a failure.
//
// By default the output receives a prefix of the bytes given, in order:
// after the first failure nothing more is written (AfterFailure::stop). For
// messages, each a line of its own, a line that could not be written is
// dropped and the next one is tried (AfterFailure::go_on).
#pragma once

#include <cstddef>
#include <string_view>

namespace db0 {

class TextOutput {
public:
    enum class Buffering {
        full,  // written out when the buffer is full and by flush()
        line,  // also at the end of every line: for a terminal, which someone watches
    };
    // Where the bytes go: one write of up to `len` bytes, returning how
    // many it took or -1 with `error` set; and the wait until it takes
    // bytes again after EAGAIN, returning 0 or an error. By default the
    // standard output (platform::write_standard_output and
    // platform::wait_for_standard_output); tests give calls that fail on
    // purpose.
    using WriteCall = long (*)(const void* data, size_t len, int& error);
    using WaitCall = int (*)();
    enum class AfterFailure { stop, go_on };

    static constexpr size_t CAPACITY = size_t(64) << 10;

    // Allocates nothing, ever: it keeps working when memory has run out.
    explicit TextOutput(Buffering buffering, WriteCall write_call = nullptr, WaitCall wait_call = nullptr,
                        AfterFailure after_failure = AfterFailure::stop);
    TextOutput(const TextOutput&) = delete;
    TextOutput& operator=(const TextOutput&) = delete;
    // Does not flush: call flush() and look at error() first.
    ~TextOutput() = default;

    // Appends `bytes`; writes out what the buffering calls for.
    void write(std::string_view bytes);
    // Writes out everything held so far. Returns false when the output has
    // failed, now or before.
    bool flush();
    // The error of the first failed write, 0 while none has failed.
    int error() const { return error_; }

private:
    void write_out(const char* data, size_t len);

    Buffering buffering_;
    WriteCall write_call_;
    WaitCall wait_call_;
    AfterFailure after_failure_;
    int error_ = 0;
    bool stopped_ = false;  // nothing more is written
    size_t held_ = 0;
    char buffer_[CAPACITY];
};

// Line buffering when the standard output is a terminal, full buffering
// for anything else: what stdio does, so that a watched run shows each line
// at once and a redirected one costs few writes.
TextOutput::Buffering standard_output_buffering();

}  // namespace db0
