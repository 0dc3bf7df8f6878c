// Runs a program as a child process and captures what it shows.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace db0::test {

inline constexpr size_t OUTPUT_KEPT = 16u << 20;

struct ProgramResult {
    // What it wrote, up to OUTPUT_KEPT bytes each; the rest is read and
    // dropped, so a runaway child can't swell the test process.
    std::string out;
    std::string err;
    bool output_cut = false;
    int status = -1;     // exit status, or -1 when killed by a signal
    int signal = 0;      // the signal that ended it (Windows: the exception code), 0 if none
    // Peak resident set of the child. Linux counts the copy of the test
    // process that fork makes before the exec, so compare it with a
    // baseline measured the same way, not with an absolute number.
    long max_rss_kb = 0;
    bool timed_out = false;
};

struct ProgramOptions {
    std::vector<std::string> args;          // after argv[0]
    std::filesystem::path cwd;              // where it starts
    std::string stdin_data;                 // fed to its standard input
    int timeout_seconds = 60;               // then it is killed (SIGKILL, TerminateProcess)
    // Runs in the child before exec (set limits, signal dispositions);
    // Linux only.
    std::function<void()> before_exec;
    // false for the system's tools (cmake, groff, a shell), which run as they
    // are even when DB0_TEST_WRAPPER is set: the wrapper is for our programs.
    bool wrapped = true;
    // Set in the child's environment, "NAME=value" each.
    std::vector<std::string> environment;
    // Standard output and standard error each on a terminal of its own, a
    // pseudo-terminal `terminal_columns` wide in raw mode (the bytes come
    // back as written), instead of pipes (Linux only).
    bool terminal = false;
    unsigned terminal_columns = 80;
};

// Runs `program` with `options`; `program` without a "/" is looked up in
// PATH; its arguments are UTF-8 on Windows. On Linux, when the environment
// variable DB0_TEST_WRAPPER is set (words split at spaces, e.g. "valgrind
// -q --error-exitcode=99"), the program runs under that command, which is
// looked up in PATH.
ProgramResult run_program(const std::filesystem::path& program, const ProgramOptions& options);

// True when DB0_TEST_WRAPPER is set: a wrapper's own memory and time then
// count in max_rss_kb and against the timeout, so tests relax such bounds.
bool program_wrapped();

}  // namespace db0::test
