// db0 list [ARCHIVE] [--json] [--names CODEPAGE]
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>

#include "commands.h"
#include "diagnostics.h"
#include "inspect/archive_inspector.h"
#include "names_option.h"

namespace db0::tool {

namespace {

struct ListArgs {
    std::string archive = ARCHIVE_NAME;
    bool json = false;
    std::string names = "bytes";
};

// `name` is the record's name as shown: its bytes as stored, or with a code
// page, what they convert to.
void print_line(const DirectoryRecord& r, std::string_view name)
{
    std::printf("%-7s %10u %10u %10u  ", storage_name(storage_of(r)), r.file_size, r.stored_size, r.data_offset);
    std::fwrite(name.data(), 1, name.size(), stdout);
    std::fputc('\n', stdout);
}

// With a code page the bytes are always there too: the converted name is
// not what the archive holds.
void print_json(const DirectoryRecord& r, std::string_view name, bool converting)
{
    std::string line = "{\"type\":\"record\",\"index\":" + std::to_string(r.index) + ",\"storage\":\"" +
                       storage_name(storage_of(r)) + "\",\"file_size\":" + std::to_string(r.file_size) +
                       ",\"stored_size\":" + std::to_string(r.stored_size) +
                       ",\"data_offset\":" + std::to_string(r.data_offset) + ",\"name\":" + json_string(name);
    if (converting || !is_utf8(r.name))
        line += ",\"name_hex\":\"" + hex_bytes(r.name) + "\"";
    line += "}\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
}

void print_totals(const ListTotals& t, bool json)
{
    const auto file_bytes = static_cast<unsigned long long>(t.file_bytes);
    const auto stored_bytes = static_cast<unsigned long long>(t.stored_bytes);
    if (json)
        std::printf("{\"type\":\"totals\",\"records\":%zu,\"stored\":%zu,\"lzo1x\":%zu,\"skipped\":%zu,"
                    "\"file_bytes\":%llu,\"stored_bytes\":%llu}\n",
                    t.records, t.stored, t.lzo1x, t.skipped, file_bytes, stored_bytes);
    else
        std::printf("%-7s %10llu %10llu  %zu records: %zu stored, %zu lzo1x, %zu skipped\n", "total", file_bytes,
                    stored_bytes, t.records, t.stored, t.lzo1x, t.skipped);
}

int run_list(const ListArgs& args)
{
    const std::optional<Codepage> cp = names_codepage(args.names);
    if (!cp)
        return STATUS_FAILED;
    InspectedArchive archive;
    if (int error = 0; !open_archive(AT_FDCWD, args.archive, archive, error)) {
        diagnose(args.archive, "opening the archive", std::strerror(error));
        return STATUS_FAILED;
    }
    for (const Finding& f : archive.problems)
        diagnose(f.subject, f.what, f.reason);
    const Listing listing = list_records(archive);
    NameDecoder names(*cp);
    std::vector<Finding> fallbacks;
    std::string shown;
    for (const DirectoryRecord& r : listing.records) {
        const NameDecoder::Decoded d = names.decode(r.name);
        if (d.fallback != nullptr)
            fallbacks.push_back({std::string(r.name), "reading the name as " + args.names,
                                 std::string(d.fallback) + "; listed as its bytes"});
        shown = *cp == Codepage::bytes ? std::string(r.name) : join_components(d.components);
        args.json ? print_json(r, shown, *cp != Codepage::bytes) : print_line(r, shown);
    }
    print_totals(listing.totals, args.json);
    std::fflush(stdout);
    for (const Finding& f : fallbacks)
        diagnose(f.subject, f.what, f.reason);
    for (const Finding& f : listing.problems)
        diagnose(f.subject, f.what, f.reason);
    return archive.problems.empty() && listing.problems.empty() ? STATUS_OK : STATUS_FAILED;
}

}  // namespace

Command add_list_command(CLI::App& tool)
{
    auto args = std::make_shared<ListArgs>();
    CLI::App* app = tool.add_subcommand("list", "List the records of an archive, in directory order");
    app->add_option("ARCHIVE", args->archive, "Archive to list")->capture_default_str();
    app->add_flag("--json", args->json, "One JSON object per line, for scripts");
    add_names_option(app, args->names, "in the archive");
    return {app, [args] { return run_list(*args); }};
}

}  // namespace db0::tool
