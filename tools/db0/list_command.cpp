// db0 list [ARCHIVE] [--json]
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>

#include "commands.h"
#include "diagnostics.h"
#include "inspect/archive_inspector.h"

namespace db0::tool {

namespace {

struct ListArgs {
    std::string archive = ARCHIVE_NAME;
    bool json = false;
};

void print_line(const DirectoryRecord& r)
{
    print("%-7s %10u %10u %10u  ", storage_name(storage_of(r)), r.file_size, r.stored_size, r.data_offset);
    // The name's bytes exactly as stored.
    out().write(r.name);
    out().write("\n");
}

void print_json(const DirectoryRecord& r)
{
    std::string line = "{\"type\":\"record\",\"index\":" + std::to_string(r.index) + ",\"storage\":\"" +
                       storage_name(storage_of(r)) + "\",\"file_size\":" + std::to_string(r.file_size) +
                       ",\"stored_size\":" + std::to_string(r.stored_size) +
                       ",\"data_offset\":" + std::to_string(r.data_offset) + ",\"name\":" + json_string(r.name);
    if (!is_utf8(r.name))
        line += ",\"name_hex\":\"" + hex_bytes(r.name) + "\"";
    line += "}\n";
    out().write(line);
}

void print_totals(const ListTotals& t, bool json)
{
    const auto file_bytes = static_cast<unsigned long long>(t.file_bytes);
    const auto stored_bytes = static_cast<unsigned long long>(t.stored_bytes);
    if (json)
        print("{\"type\":\"totals\",\"records\":%zu,\"stored\":%zu,\"lzo1x\":%zu,\"skipped\":%zu,"
                    "\"file_bytes\":%llu,\"stored_bytes\":%llu}\n",
                    t.records, t.stored, t.lzo1x, t.skipped, file_bytes, stored_bytes);
    else
        print("%-7s %10llu %10llu  %zu records: %zu stored, %zu lzo1x, %zu skipped\n", "total", file_bytes,
                    stored_bytes, t.records, t.stored, t.lzo1x, t.skipped);
}

int list(const ListArgs& args)
{
    InspectedArchive archive;
    if (int error = 0; !open_archive(AT_FDCWD, args.archive, archive, error)) {
        diagnose(args.archive, "opening the archive", std::strerror(error));
        return STATUS_FAILED;
    }
    for (const Finding& f : archive.problems)
        diagnose(f.subject, f.what, f.reason);
    const Listing listing = list_records(archive);
    for (const DirectoryRecord& r : listing.records)
        args.json ? print_json(r) : print_line(r);
    print_totals(listing.totals, args.json);
    const bool listed = finish_output("writing the listing");
    for (const Finding& f : listing.problems)
        diagnose(f.subject, f.what, f.reason);
    return listed && archive.problems.empty() && listing.problems.empty() ? STATUS_OK : STATUS_FAILED;
}

int run_list(const ListArgs& args)
{
    try {
        return list(args);
    } catch (const std::bad_alloc&) {
        // The listing is gathered before it is printed.
        out().flush();
        diagnose(args.archive, "listing the records", std::strerror(ENOMEM));
        return STATUS_FAILED;
    }
}

}  // namespace

Command add_list_command(CLI::App& tool)
{
    auto args = std::make_shared<ListArgs>();
    CLI::App* app = tool.add_subcommand("list", "List the records of an archive, in directory order");
    app->add_option("ARCHIVE", args->archive, "Archive to list")->capture_default_str();
    app->add_flag("--json", args->json, "One JSON object per line, for scripts");
    return {app, [args] { return run_list(*args); }};
}

}  // namespace db0::tool
