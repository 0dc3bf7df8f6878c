#include "diagnostics.h"

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>

#include "extract/stream_report.h"
#include "platform/platform.h"

namespace db0::tool {

namespace {

// Messages may come from several threads at once (db0 mount's serving
// threads); each goes out whole, one after another.
std::mutex& err_lock()
{
    static std::mutex lock;
    return lock;
}

}  // namespace

void diagnose(std::string_view subject, std::string_view what, std::string_view reason)
{
    const std::lock_guard hold(err_lock());
    write_diagnostic(err(), PROGRAM, subject, what, reason);
}

TextOutput& out()
{
    static TextOutput output(standard_output_buffering());
    return output;
}

TextOutput& err()
{
    // A message that can't be written is lost; the next one is tried.
    static TextOutput output(TextOutput::Buffering::line, platform::write_standard_error,
                             platform::wait_for_standard_error, TextOutput::AfterFailure::go_on);
    return output;
}

namespace {

void print_to(TextOutput& to, const char* format, va_list args)
{
    va_list again;
    va_copy(again, args);
    char line[512];
    const int n = std::vsnprintf(line, sizeof line, format, args);
    if (n >= 0 && size_t(n) < sizeof line) {
        to.write({line, size_t(n)});
    } else if (n >= 0) {
        std::string longer(size_t(n) + 1, '\0');
        std::vsnprintf(longer.data(), longer.size(), format, again);
        to.write({longer.data(), size_t(n)});
    }
    va_end(again);
}

}  // namespace

void print(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    print_to(out(), format, args);
    va_end(args);
}

void print_error(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::lock_guard hold(err_lock());
    print_to(err(), format, args);
    va_end(args);
}

bool finish_output(std::string_view what)
{
    static bool reported = false;
    if (out().flush())
        return true;
    if (!reported) {
        reported = true;
        diagnose("stdout", what, platform::error_text(out().error()));
    }
    return false;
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
    out().flush();
    const std::lock_guard hold(err_lock());
    err().write(line);
    err().flush();
    shown_ = true;
}

void ProgressMeter::clear()
{
    if (!shown_)
        return;
    const std::lock_guard hold(err_lock());
    err().write("\r\033[K");
    err().flush();
    shown_ = false;
}

}  // namespace db0::tool
