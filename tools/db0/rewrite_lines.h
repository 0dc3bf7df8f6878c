// The lines of the commands that rewrite archives (update, compact, pack
// --like): one per record changed on stdout, warnings and problems on
// stderr.
#pragma once

#include <cstdio>

#include "diagnostics.h"
#include "rewrite/archive_rewrite.h"

namespace db0::tool {

class RewriteLines : public RewriteReport {
public:
    void warning(std::string_view subject, std::string_view what, std::string_view reason) override
    {
        meter.clear();
        diagnose(subject, what, reason);
    }
    void problem(std::string_view subject, std::string_view what, std::string_view reason) override
    {
        meter.clear();
        diagnose(subject, what, reason);
    }
    // "replaced  <name>", the name's bytes as stored.
    void change(RecordChange change, std::string_view name) override
    {
        meter.clear();
        std::printf("%-9s ", change_name(change));
        std::fwrite(name.data(), 1, name.size(), stdout);
        std::fputc('\n', stdout);
    }
    void progress(const PackProgress& p) override
    {
        meter.update("packed", p.files_done, p.files_total, p.bytes_done, p.bytes_total);
    }

    ProgressMeter meter;
};

}  // namespace db0::tool
