// The tool's messages on stderr: "db0: <subject>: <what>: <reason>", its
// standard output, and a progress line that stays out of their way.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string_view>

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

// A progress line on stderr, redrawn in place, shown only when stderr is a
// terminal. Call clear() before printing anything else there.
class ProgressMeter {
public:
    ProgressMeter();
    ~ProgressMeter() { clear(); }
    ProgressMeter(const ProgressMeter&) = delete;
    ProgressMeter& operator=(const ProgressMeter&) = delete;

    // "<verb> F[/T] files, X[/Y] MB, R MB/s", at most ten times a second;
    // a total of 0 is unknown and not shown.
    void update(std::string_view verb, size_t files, size_t files_total, uint64_t bytes, uint64_t bytes_total);
    void clear();

private:
    bool enabled_ = false;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_;
};

}  // namespace db0::tool
