/*
 * Sends the tool's output to two shared streams, out() and err(), and keeps a redrawn progress
 * line from mixing with messages on stderr. Whatever writes to stderr here holds err_lock(), and
 * diagnose() and print_error() erase the progress line first. ProgressMeter stores the latest
 * counts under its own mutex, and a clock thread renders them at a steady pace. update() starts
 * that thread on its first call and finish() ends it. Where both locks are held, the meter's mutex
 * is taken before err_lock(), so code holding err_lock() must not take the mutex.
 */
#include "diagnostics.h"

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "extract/stream_report.h"
#include "inspect/archive_inspection.h"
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

// Whether a progress line is on the terminal, under err_lock(): there is
// one terminal, and whatever writes there takes the line away first.
bool line_on_screen = false;

// The caller must hold err_lock(), which guards line_on_screen.
void take_line_away()
{
    if (!line_on_screen)
        return;
    // Goes back to the first column and erases to the end of the row. There is no newline to
    // trigger a line-buffered write, hence the flush.
    err().write("\r\033[K");
    err().flush();
    line_on_screen = false;
}

}  // namespace

void diagnose(std::string_view subject, std::string_view what, std::string_view reason)
{
    // Held over both steps, so no progress line can be drawn between the erasing and the message.
    const std::lock_guard hold(err_lock());
    take_line_away();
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
    // The first vsnprintf() uses up args, so formatting a second time needs a copy made
    // beforehand.
    va_list again;
    va_copy(again, args);
    char line[512];
    const int n = std::vsnprintf(line, sizeof line, format, args);
    // n leaves out the terminating zero, so 511 characters fit in the buffer and 512 do not. A
    // negative n is a formatting error, and nothing is written.
    if (n >= 0 && size_t(n) < sizeof line) {
        to.write({line, size_t(n)});
    } else if (n >= 0) {
        // One byte more for the zero that vsnprintf() adds; the write below leaves it out.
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
    take_line_away();
    print_to(err(), format, args);
    va_end(args);
}

bool finish_output(std::string_view what)
{
    // Shared by all calls, so a later call still returns false but does not repeat the message.
    static bool reported = false;
    if (out().flush())
        return true;
    if (!reported) {
        reported = true;
        diagnose("stdout", what, platform::error_text(out().error()));
    }
    return false;
}

// JSON is shown wherever stderr goes, while the automatic style draws its line only on a terminal.
ProgressMeter::ProgressMeter(ProgressStyle style, Codepage names)
    : shown_(style == ProgressStyle::json                                            ? Shown::json
             : style == ProgressStyle::automatic && platform::is_terminal(stderr) ? Shown::line
                                                                                   : Shown::nothing),
      names_(names)
{
}

void ProgressMeter::update(std::string_view verb, size_t files, size_t files_total, uint64_t bytes,
                           uint64_t bytes_total, std::string_view name)
{
    if (shown_ == Shown::nothing)
        return;
    // Lets the line appear again after clear() has hidden it.
    hidden_ = false;
    std::unique_lock lock(mutex_);
    if (finished_)
        return;
    verb_.assign(verb);
    files_ = files;
    files_total_ = files_total;
    bytes_ = bytes;
    bytes_total_ = bytes_total;
    // An empty name keeps the last one given. Until there has been one, json() writes null.
    if (!name.empty()) {
        name_.assign(name);
        named_ = true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!started_) {
        started_ = true;
        start_ = now;
        last_ = now;
        // The first object goes out before the clock can write another.
        if (shown_ == Shown::json)
            emit(render(now));
        start();
    } else if (!clock_.joinable() && now - last_ >= step()) {
        const std::string text = render(now);
        lock.unlock();
        emit(text);
    }
}

void ProgressMeter::start()
{
    try {
        clock_ = std::thread([this] { run_clock(); });
    } catch (const std::system_error&) {
        // update() shows what it is given instead.
    }
}

std::chrono::milliseconds ProgressMeter::step() const
{
    return std::chrono::milliseconds(shown_ == Shown::json ? 1000 : 100);
}

void ProgressMeter::run_clock()
{
    std::unique_lock lock(mutex_);
    // A timeout with finished_ still false returns false and draws once more. Because the
    // predicate is tested before waiting, a finish() that came first is noticed as well.
    while (!stop_.wait_for(lock, step(), [&] { return finished_; })) {
        const std::string text = render(std::chrono::steady_clock::now());
        // Written without the lock, so that update() never waits for a
        // write to stderr.
        lock.unlock();
        emit(text);
        lock.lock();
    }
}

void ProgressMeter::clear()
{
    if (shown_ != Shown::line)
        return;
    const std::lock_guard hold(err_lock());
    // Set under err_lock(), where emit() tests it, so a line the clock has already rendered but
    // not yet written is dropped instead of appearing after the clear.
    hidden_ = true;
    take_line_away();
}

void ProgressMeter::finish()
{
    {
        const std::lock_guard lock(mutex_);
        if (finished_)
            return;
        // The mutex is released before the join below, since run_clock() needs it to wake up and
        // leave its loop.
        finished_ = true;
    }
    stop_.notify_all();
    if (clock_.joinable())
        clock_.join();
    if (shown_ == Shown::line) {
        const std::lock_guard hold(err_lock());
        take_line_away();
        return;
    }
    // One last object with the final counts, provided update() was ever called. The clock has
    // ended by now, so no older object can follow it.
    std::string text;
    {
        const std::lock_guard lock(mutex_);
        if (started_ && shown_ == Shown::json)
            text = render(std::chrono::steady_clock::now());
    }
    if (!text.empty())
        emit(text);
}

namespace {

// "M:SS", or "H:MM:SS" from an hour on.
std::string clock_time(double seconds)
{
    // Rounds to whole seconds: 59.6 gives "1:00", and 3725 gives "1:02:05".
    const auto s = uint64_t(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%llu:%02u:%02u", static_cast<unsigned long long>(s / 3600),
                      unsigned(s / 60 % 60), unsigned(s % 60));
    else
        std::snprintf(text, sizeof text, "%u:%02u", unsigned(s / 60), unsigned(s % 60));
    return text;
}

std::string decimal(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// The rate of the first seconds says little: the writer waits for the
// first files while the workers fill the pipeline.
constexpr double RATE_KNOWN_AFTER_SECONDS = 3;

// The time left at the rate so far, once the total is known, some of it is
// done and the rate means something.
std::optional<double> time_left(uint64_t done, uint64_t total, bool known, double seconds)
{
    // A done of 0 would divide by zero, and a done above the total would wrap around in the
    // unsigned subtraction.
    if (!known || done == 0 || seconds < RATE_KNOWN_AFTER_SECONDS || done > total)
        return std::nullopt;
    // For example, 250 of 1000 bytes after 10 seconds leaves 750 * 10 / 250 = 30 seconds.
    return double(total - done) * seconds / double(done);
}

}  // namespace

// For 10 of 40 files and 250 of 1000 million bytes in 10 seconds, the verb is followed by "10/40
// files, 250.0/1000.0 MB, 25.0 MB/s, 0:30 left". A file total of 0 hides both totals and the time
// left.
std::string ProgressMeter::line(double seconds) const
{
    const double mb = double(bytes_) / 1e6;
    const double rate = seconds > 0 ? mb / seconds : 0.0;
    std::string text = verb_ + " " + std::to_string(files_);
    if (files_total_ != 0)
        text += "/" + std::to_string(files_total_);
    text += " files, " + decimal(mb);
    if (files_total_ != 0)
        text += "/" + decimal(double(bytes_total_) / 1e6);
    text += " MB, " + decimal(rate) + " MB/s";
    if (const auto left = time_left(bytes_, bytes_total_, files_total_ != 0, seconds))
        text += ", " + clock_time(*left) + " left";
    return text;
}

std::string ProgressMeter::json(double seconds)
{
    const bool known = files_total_ != 0;
    // An unknown total becomes null, so that a reader can't take it for a real 0.
    const auto total = [&](uint64_t n) { return known ? std::to_string(n) : std::string("null"); };
    std::string text = "{\"type\":\"progress\",\"done_bytes\":" + std::to_string(bytes_) +
                       ",\"total_bytes\":" + total(bytes_total_) + ",\"records\":" + std::to_string(files_) +
                       ",\"total_records\":" + total(files_total_) + ",";
    if (!named_)
        text += "\"name\":null";
    else if (names_.codepage() == Codepage::bytes)
        text += json_name("name", name_);
    else
        text += json_converted_name(join_components(names_.decode(name_).components), name_);
    const auto left = time_left(bytes_, bytes_total_, known, seconds);
    text += ",\"seconds\":" + decimal(seconds) + ",\"seconds_left\":" + (left ? decimal(*left) : "null") + "}\n";
    return text;
}

// Call with mutex_ held: it reads the counts and sets last_, from which update() measures the next
// step. The erase code after the line removes what a longer earlier one left behind.
std::string ProgressMeter::render(std::chrono::steady_clock::time_point now)
{
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    return shown_ == Shown::json ? json(seconds) : "\r" + line(seconds) + "\033[K";
}

void ProgressMeter::emit(const std::string& text)
{
    const std::lock_guard hold(err_lock());
    if (shown_ == Shown::json) {
        err().write(text);
        return;
    }
    if (hidden_)
        return;
    err().write(text);
    err().flush();
    // Tells the next message on stderr that there is a line to erase.
    line_on_screen = true;
}

}  // namespace db0::tool
