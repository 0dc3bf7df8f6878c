#include "diagnostics.h"

#include <string>

#include "archive/stream_report.h"
#include "platform/platform.h"

namespace db0::tool {

void diagnose(std::string_view subject, std::string_view what, std::string_view reason)
{
    const std::string line = std::string(PROGRAM) + ": " + printable(subject) + ": " + std::string(what) + ": " +
                             std::string(reason) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

ProgressMeter::ProgressMeter()
    : enabled_(platform::is_terminal(stderr)), start_(std::chrono::steady_clock::now()), last_(start_)
{
}

void ProgressMeter::update(std::string_view verb, size_t files, size_t files_total, uint64_t bytes,
                           uint64_t bytes_total)
{
    if (!enabled_)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(100))
        return;
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double mb = double(bytes) / 1e6;
    std::string line = "\r" + std::string(verb) + " " + std::to_string(files);
    if (files_total != 0)
        line += "/" + std::to_string(files_total);
    char numbers[96];
    if (bytes_total != 0)
        std::snprintf(numbers, sizeof numbers, " files, %.1f/%.1f MB, %.1f MB/s", mb, double(bytes_total) / 1e6,
                      seconds > 0 ? mb / seconds : 0.0);
    else
        std::snprintf(numbers, sizeof numbers, " files, %.1f MB, %.1f MB/s", mb, seconds > 0 ? mb / seconds : 0.0);
    line += numbers;
    line += "\033[K";
    std::fflush(stdout);
    std::fwrite(line.data(), 1, line.size(), stderr);
    shown_ = true;
}

void ProgressMeter::clear()
{
    if (!shown_)
        return;
    std::fputs("\r\033[K", stderr);
    shown_ = false;
}

}  // namespace db0::tool
