// The lines of the commands that write archives (pack, update, compact):
// one per record changed on stdout, warnings and problems on stderr, and
// pack's progress line.
#pragma once

#include "diagnostics.h"
#include "names/name_codepage.h"
#include "rewrite/archive_rewrite.h"

namespace db0::tool {

class RewriteLines : public RewriteReport {
public:
    // With a code page, record names are shown converted, as db0 list
    // shows them.
    explicit RewriteLines(Codepage names = Codepage::bytes) : names_(names) {}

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
    // "replaced  <name>", the name's bytes as stored, or converted, shown
    // printable().
    void change(RecordChange change, std::string_view name) override
    {
        meter.clear();
        print("%-9s ", change_name(change));
        if (names_.codepage() != Codepage::bytes) {
            shown_ = names_.shown(name);
            name = shown_;
        }
        write_printable(out(), name);
        out().write("\n");
    }
    void progress(const PackProgress& p) override
    {
        meter.update("packed", p.files_done, p.files_total, p.bytes_done, p.bytes_total);
    }

    ProgressMeter meter;

private:
    NameDecoder names_;
    std::string shown_;
};

}  // namespace db0::tool
