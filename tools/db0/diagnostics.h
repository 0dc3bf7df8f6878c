// The tool's messages on stderr: "db0: <subject>: <what>: <reason>", its
// standard output, and the progress of long commands, out of their way.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "names/name_codepage.h"
#include "textout/diagnostics.h"
#include "textout/text_output.h"

namespace db0::tool {

inline constexpr const char* PROGRAM = "db0";

// One diagnostic line; control bytes of the subject are shown escaped.
// Safe to call from several threads.
void diagnose(std::string_view subject, std::string_view what, std::string_view reason);

// The tool's standard output: buffered unless it is a terminal, written
// with retries (textout/text_output.h). Everything the commands print on
// stdout goes through it.
TextOutput& out();
// Its standard error, written at the end of every line, with retries.
// Write to it through diagnose() and print_error(), which take turns.
TextOutput& err();
// printf into out(), and into err().
[[gnu::format(printf, 1, 2)]] void print(const char* format, ...);
[[gnu::format(printf, 1, 2)]] void print_error(const char* format, ...);
// Writes out what out() holds. When standard output has failed, now or
// before, says so once ("db0: stdout: <what>: <reason>") and returns false:
// the command then fails.
bool finish_output(std::string_view what);

// How a command that may run long shows how far it has got (--progress).
enum class ProgressStyle {
    automatic,  // a line on stderr when it is a terminal, else nothing
    none,
    json,       // one JSON object a second on stderr
};

// How far a command has got, on stderr, in a style:
// - a line redrawn in place, "<verb> F[/T] files, X[/Y] MB, R MB/s, T
//   left", at most ten times a second; diagnose() and print_error() take it
//   away before they write, and it comes back below their lines. Call
//   clear() before writing to stdout: the line stays away until the next
//   update().
// - JSON: one object per line, at the first update(), then every second,
//   and a last one at finish(): {"type":"progress","done_bytes":N,
//   "total_bytes":N,"records":N,"total_records":N,"name":S,"seconds":F,
//   "seconds_left":F}; a total not known is null, and so is seconds_left
//   without one and for the first 3 seconds; the name is given as db0 list
//   --json gives it (with "name_hex" as it does), null before the first.
// A thread of its own redraws the line and writes the objects while the
// command waits on one long file; should it not start, they come only with
// update().
class ProgressMeter {
public:
    explicit ProgressMeter(ProgressStyle style = ProgressStyle::automatic, Codepage names = Codepage::bytes);
    ~ProgressMeter() { finish(); }
    ProgressMeter(const ProgressMeter&) = delete;
    ProgressMeter& operator=(const ProgressMeter&) = delete;

    // `files` and `bytes` done of the totals (0 for unknown), `name` the
    // record being worked on, as stored (empty: none). The first call
    // starts the clock for the rate and the time left.
    void update(std::string_view verb, size_t files, size_t files_total, uint64_t bytes, uint64_t bytes_total,
                std::string_view name = {});
    void clear();
    // The work is over: the last JSON object, or the line taken away.
    // Nothing more is shown after it.
    void finish();

private:
    enum class Shown { nothing, line, json };
    void start();
    void run_clock();
    std::chrono::milliseconds step() const;
    // The line or the object for what update() last gave; with mutex_.
    std::string render(std::chrono::steady_clock::time_point now);
    // Writes it on stderr, the line only while it is not cleared.
    void emit(const std::string& text);
    std::string line(double seconds) const;
    std::string json(double seconds);

    Shown shown_;
    NameDecoder names_;
    std::mutex mutex_;
    std::condition_variable stop_;
    std::thread clock_;
    bool started_ = false;
    bool finished_ = false;
    std::atomic<bool> hidden_ = false;  // set under the lock of stderr's writes
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_;
    std::string verb_;
    size_t files_ = 0;
    size_t files_total_ = 0;
    uint64_t bytes_ = 0;
    uint64_t bytes_total_ = 0;
    std::string name_;
    bool named_ = false;
};

}  // namespace db0::tool
