// An ExtractionReport that prints: progress lines to the program's
// standard output, problems and warnings to its standard error as
// "<program>: <subject>: <what>: <reason>", both through TextOutput, so
// that an interrupted or short write loses no line of either.
#pragma once

#include <string>

#include "extract/extraction.h"
#include "textout/diagnostics.h"
#include "textout/text_output.h"

namespace db0 {

class StreamReport : public ExtractionReport {
public:
    // `err` should write at the end of every line (Buffering::line).
    StreamReport(TextOutput& out, TextOutput& err, std::string program)
        : out_(out), err_(err), program_(std::move(program))
    {
    }

    // With `on`, names in the progress lines are shown printable(); by
    // default they are the stored bytes exactly.
    void escape_names(bool on) { escape_names_ = on; }

    void record_started(const DirectoryRecord& record) override;
    void problem(std::string_view subject, std::string_view what, std::string_view reason) override;
    void warning(std::string_view subject, std::string_view what, std::string_view reason) override;

    // Call after writing to the output: the first failure of the output is
    // reported as a problem of "stdout", once ("<program>: stdout: writing
    // the progress lines: <reason>"). Returns false when it has failed.
    bool check_output();
    // Writes out what the output holds, then check_output(). Call once the
    // run is over.
    bool finish();

    TextOutput& output() { return out_; }
    // Problems reported, the failure of the output included.
    size_t problems() const { return problems_; }

private:
    TextOutput& out_;
    TextOutput& err_;
    std::string program_;
    size_t problems_ = 0;
    bool output_failure_reported_ = false;
    bool escape_names_ = false;
};

}  // namespace db0
