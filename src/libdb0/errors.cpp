// Errors, statuses and the wording of messages.
#include <cerrno>
#include <cstring>

#include "libdb0/library.h"
#include "textout/diagnostics.h"

namespace db0::library {

// The error handed out when memory for an error's own message runs short:
// one that is never freed.
db0_error* out_of_memory_error()
{
    // The static is built on the first call and lives until the program ends, so many callers can
    // hold its address at once. db0_error_free knows it by that address and does not delete it.
    static db0_error e{DB0_ERROR_NO_MEMORY, "out of memory"};
    return &e;
}

std::string Lines::line(std::string_view subject, std::string_view what, std::string_view reason)
{
    // The archive's path is not in the names' code page, so converting it could garble it; it is
    // taken as given. Other subjects are converted unless the code page is bytes.
    std::string shown =
        subject == archive_ || names_.codepage() == Codepage::bytes ? std::string(subject) : names_.shown(subject);
    return printable(shown) + ": " + std::string(what) + ": " + std::string(reason);
}

std::string Lines::text() const
{
    std::string s;
    for (const std::string& l : lines_) {
        if (!s.empty())
            s += '\n';
        s += l;
    }
    return s;
}

db0_status fail(db0_error** error, db0_status status, std::string message) noexcept
{
    if (error == nullptr)
        return status;
    // The function is noexcept and guarded calls it just after memory has run short, so a failed
    // allocation must end here. The caller still gets the status it passed, while *error points at
    // the shared error, whose own status is DB0_ERROR_NO_MEMORY.
    try {
        *error = new db0_error{status, std::move(message)};
    } catch (const std::bad_alloc&) {
        *error = out_of_memory_error();
    }
    return status;
}

db0_status verdict_status(const InspectedArchive& archive, db0_error** error)
{
    const std::optional<Finding> verdict = verdict_finding(archive);
    if (!verdict)
        return DB0_OK;
    const db0_status status =
        archive.verdict.kind == ArchiveVerdict::Kind::foreign ? DB0_ERROR_NOT_ARCHIVE : DB0_ERROR_DAMAGED;
    return fail(error, status, Lines(Codepage::bytes, archive.path).line(verdict->subject, verdict->what, verdict->reason));
}

bool codepage_of(const char* name, Codepage& out, db0_error** error)
{
    const std::string_view text = name != nullptr ? name : "bytes";
    const std::optional<Codepage> cp = parse_codepage(text);
    if (!cp) {
        std::string known;
        for (const std::string_view n : CODEPAGE_NAMES)
            known += (known.empty() ? "" : ", ") + std::string(n);
        fail(error, DB0_ERROR_ARGUMENT, std::string(text) + ": reading names: no such code page (" + known + ")");
        return false;
    }
    // Opening the converter is tried here, so a missing one is reported as a bad argument before
    // the run starts. The bytes code page converts nothing and skips the test.
    if (*cp != Codepage::bytes) {
        int err = 0;
        if (open_converter(*cp, err) == nullptr) {
            fail(error, DB0_ERROR_ARGUMENT,
                 std::string(text) + ": reading names: this system can't convert the code page: " +
                     std::strerror(err));
            return false;
        }
    }
    // out is written on success alone; on false it keeps its old value and *error is already set.
    out = *cp;
    return true;
}

}  // namespace db0::library

extern "C" {

db0_status db0_error_status(const db0_error* error)
{
    return error != nullptr ? error->status : DB0_OK;
}

const char* db0_error_message(const db0_error* error)
{
    return error != nullptr ? error->message.c_str() : "";
}

void db0_error_free(db0_error* error)
{
    // A NULL error passes the comparison and reaches delete, which does nothing for it.
    if (error != db0::library::out_of_memory_error())
        delete error;
}

const char* db0_status_text(db0_status status)
{
    switch (status) {
    case DB0_OK:
        return "success";
    case DB0_ERROR_ARGUMENT:
        return "invalid argument";
    case DB0_ERROR_IO:
        return "input/output error";
    case DB0_ERROR_DAMAGED:
        return "damaged archive";
    case DB0_ERROR_NOT_FOUND:
        return "not found";
    case DB0_ERROR_NO_MEMORY:
        return "out of memory";
    case DB0_ERROR_CANCELLED:
        return "cancelled";
    case DB0_ERROR_REFUSED:
        return "refused";
    case DB0_ERROR_FAILED:
        return "failed";
    case DB0_ERROR_NOT_ARCHIVE:
        return "not an archive";
    }
    // Reached for a value outside the enum, which a C caller or a binding can pass as a plain
    // integer.
    return "unknown status";
}

}  // extern "C"
