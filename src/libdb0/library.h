// What the C API's calls share: the handles behind db0.h's opaque types,
// and the one place their messages and statuses are made.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "access/record_access.h"
#include "libdb0/db0.h"
#include "names/name_codepage.h"

struct db0_error {
    db0_status status = DB0_OK;
    std::string message;
};

namespace db0::library {

// A message's lines, "<subject>: <what>: <reason>" each, the subject shown
// as the tools show it: the archive's path as given, a record's name with
// control bytes escaped and, in a code page, converted.
class Lines {
public:
    Lines(Codepage names, std::string archive) : names_(names), archive_(std::move(archive)) {}

    std::string line(std::string_view subject, std::string_view what, std::string_view reason);
    void add(std::string_view subject, std::string_view what, std::string_view reason)
    {
        lines_.push_back(line(subject, what, reason));
    }
    void add(const Finding& f) { add(f.subject, f.what, f.reason); }
    bool empty() const { return lines_.empty(); }
    size_t size() const { return lines_.size(); }
    // The lines joined by newlines.
    std::string text() const;

private:
    NameDecoder names_;
    std::string archive_;
    std::vector<std::string> lines_;
};

// The one error that is never freed, for when memory for an error runs
// short.
db0_error* out_of_memory_error();

// Sets *error (when there is one) to a new error and returns `status`.
db0_status fail(db0_error** error, db0_status status, std::string message) noexcept;

// The code page a db0_*_options' `names` names: nothing, with *error set,
// for a name the tools don't take or a code page this system can't
// convert.
bool codepage_of(const char* name, Codepage& out, db0_error** error);

// The refusal of a file that can't be an archive (or seems cut short), in
// the tools' one line, or DB0_OK for one that can be an archive.
db0_status verdict_status(const InspectedArchive& archive, db0_error** error);

// Runs `call`, turning what it throws into a status: a shortage of memory
// into DB0_ERROR_NO_MEMORY, anything else into DB0_ERROR_FAILED.
template <typename Call>
db0_status guarded(db0_error** error, Call call) noexcept
{
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return fail(error, DB0_ERROR_NO_MEMORY, "out of memory");
    } catch (const std::exception& e) {
        return fail(error, DB0_ERROR_FAILED, e.what());
    }
}

// The options a caller gave, with the fields its header had; the rest
// default.
template <typename Options>
Options options_given(const Options* given, void (*init)(Options*))
{
    Options o;
    init(&o);
    if (given != nullptr) {
        const size_t size = given->size < sizeof o ? given->size : sizeof o;
        std::memcpy(static_cast<void*>(&o), given, size);
        o.size = sizeof o;
    }
    return o;
}

}  // namespace db0::library

struct db0_archive {
    db0_archive(std::string path_, std::shared_ptr<const db0::ArchiveRecords> records_)
        : path(std::move(path_)), records(std::move(records_)), names(records->names)
    {
    }
    // Where record `index` goes, worked out once and kept (db0_record hands
    // out its path).
    const db0::RecordEntry& entry(size_t index) const;

    std::string path;  // as given
    std::shared_ptr<const db0::ArchiveRecords> records;
    mutable db0::NameDecoder names;
    mutable std::vector<std::unique_ptr<db0::RecordEntry>> entries;  // by index, as asked for
    db0_strictness strictness = DB0_STRICT;
    std::unique_ptr<db0::RecordReading> reading;
    std::vector<std::string> problems;       // lenient: what was met
    std::unordered_set<size_t> told;         // records whose problems are in `problems`
};

struct db0_reader {
    std::string path;
    std::shared_ptr<const db0::ArchiveRecords> records;
    db0_strictness strictness = DB0_STRICT;
    db0::RecordStream stream;
    db0::RecordTrouble trouble;  // what the stream met so far
};
