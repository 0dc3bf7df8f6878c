// An update (db0 update ARCHIVE LAYER... [-o OUT] --level store) or revert
// (db0 revert ARCHIVE [--to N]) with failures and kills at chosen write
// steps, for tests/update_crash_test.cpp, which proves that every such
// point leaves a whole archive.
//
//   update-under-faults PLAN ARCHIVE LAYER... [-o OUT]
//   update-under-faults PLAN ARCHIVE --revert [N]
//
// PLAN is "STEP:N:WHAT[,STEP:N:WHAT...]", or empty for a run with no fault:
// the Nth step of kind STEP (write, flush, truncate) fails with WHAT
// (ENOSPC or EIO) instead of running, or the process is killed just
// before or after it (kill-before, kill-after), as a crash would end it.
// Files are added stored, so that no run spends its time compressing.
// Problems go to stderr, one line each, as db0 words them; the exit
// status is 0 once the new archive (or version) is in place, 1 when it is
// not, 2 for a PLAN that can't be read.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "rewrite/archive_rewrite.h"
#include "textout/diagnostics.h"

namespace {

using namespace db0;

constexpr const char* PROGRAM = "update-under-faults";
constexpr WriteStep STEPS[] = {WriteStep::write, WriteStep::flush, WriteStep::truncate};

struct Fault {
    WriteStep step = WriteStep::write;
    unsigned count = 0;
    std::string what;  // ENOSPC, EIO, kill-before, kill-after
};

// Every fault of `plan`, or false when an entry isn't STEP:N:WHAT.
bool read_plan(std::string_view plan, std::vector<Fault>& faults)
{
    while (!plan.empty()) {
        const size_t comma = plan.find(',');
        const std::string_view one = plan.substr(0, comma);
        plan = comma == std::string_view::npos ? std::string_view() : plan.substr(comma + 1);
        const size_t a = one.find(':');
        const size_t b = a == std::string_view::npos ? a : one.find(':', a + 1);
        if (b == std::string_view::npos)
            return false;
        Fault f;
        const auto step = std::find_if(std::begin(STEPS), std::end(STEPS),
                                       [&](WriteStep s) { return one.substr(0, a) == step_name(s); });
        if (step == std::end(STEPS))
            return false;
        f.step = *step;
        const std::string count(one.substr(a + 1, b - a - 1));
        f.count = unsigned(std::strtoul(count.c_str(), nullptr, 10));
        f.what = one.substr(b + 1);
        const bool known = f.what == "ENOSPC" || f.what == "EIO" || f.what == "kill-before" || f.what == "kill-after";
        if (f.count == 0 || !known)
            return false;
        faults.push_back(std::move(f));
    }
    return true;
}

// Killed, not exited: no destructor runs and nothing is flushed or cut
// back, as when the machine goes down.
[[noreturn]] void kill_self()
{
    std::raise(SIGKILL);
    std::_Exit(137);  // not reached: SIGKILL can't be caught or ignored
}

class PlannedFaults : public WriteFaults {
public:
    explicit PlannedFaults(std::vector<Fault> faults) : faults_(std::move(faults)) {}

    int before(WriteStep step, unsigned count) override
    {
        const Fault* f = find(step, count);
        if (f == nullptr)
            return 0;
        if (f->what == "kill-before")
            kill_self();
        if (f->what == "ENOSPC")
            return ENOSPC;
        if (f->what == "EIO")
            return EIO;
        return 0;
    }
    void after(WriteStep step, unsigned count) override
    {
        if (const Fault* f = find(step, count); f != nullptr && f->what == "kill-after")
            kill_self();
    }

private:
    const Fault* find(WriteStep step, unsigned count) const
    {
        for (const Fault& f : faults_)
            if (f.step == step && f.count == count)
                return &f;
        return nullptr;
    }

    std::vector<Fault> faults_;
};

// Warnings and problems on stderr; the records changed are not shown.
class StderrReport : public RewriteReport {
public:
    void warning(std::string_view subject, std::string_view what, std::string_view reason) override
    {
        write_diagnostic(err_, PROGRAM, subject, what, reason);
    }
    void problem(std::string_view subject, std::string_view what, std::string_view reason) override
    {
        write_diagnostic(err_, PROGRAM, subject, what, reason);
    }
    void change(RecordChange, std::string_view) override {}

private:
    TextOutput err_{TextOutput::Buffering::line, platform::write_standard_error, platform::wait_for_standard_error,
                    TextOutput::AfterFailure::go_on};
};

}  // namespace

int main(int argc, char** argv)
{
    std::vector<Fault> faults;
    const bool revert = argc >= 4 && std::string_view(argv[3]) == "--revert";
    if (argc < 4 || (revert && argc > 5) || !read_plan(argv[1], faults)) {
        std::fprintf(stderr, "usage: %s STEP:N:WHAT[,...] ARCHIVE LAYER... [-o OUT] | ARCHIVE --revert [N]\n",
                     PROGRAM);
        return 2;
    }
    PlannedFaults planned(std::move(faults));
    StderrReport report;
    if (revert) {
        RevertOptions options;
        options.archive = argv[2];
        if (argc == 5)
            options.to = size_t(std::strtoul(argv[4], nullptr, 10));
        options.faults = &planned;
        return revert_archive(options, report).done ? 0 : 1;
    }
    UpdateOptions options;
    options.archive = argv[2];
    for (int i = 3; i < argc; ++i) {
        if (std::string_view(argv[i]) == "-o" && i + 1 < argc)
            options.output = argv[++i];
        else
            options.layers.push_back(argv[i]);
    }
    options.level = CompressionLevel::store;
    options.faults = &planned;
    return update_archive(options, report).done ? 0 : 1;
}
