// An ExtractionReport that prints: progress lines to one stream, problems
// to another as "<program>: <subject>: <what>: <reason>".
#pragma once

#include <cstdio>
#include <string>

#include "archive/archive_format.h"

namespace db0 {

class StreamReport : public ExtractionReport {
public:
    StreamReport(std::FILE* out, std::FILE* err, std::string program)
        : out_(out), err_(err), program_(std::move(program))
    {
    }

    void record_started(const DirectoryRecord& record) override;
    void problem(std::string_view subject, std::string_view what, std::string_view reason) override;

    size_t problems() const { return problems_; }

private:
    std::FILE* out_;
    std::FILE* err_;
    std::string program_;
    size_t problems_ = 0;
};

// `bytes` with control bytes shown as \xNN, so that a name from an archive
// can't drive the terminal that shows a message. Other bytes stay as they
// are.
std::string printable(std::string_view bytes);

}  // namespace db0
