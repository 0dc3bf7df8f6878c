// db0 list [ARCHIVE] [--long] [--json] [--names CODEPAGE]
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "commands.h"
#include "diagnostics.h"
#include "help_format.h"
#include "inspect/archive_inspection.h"
#include "names_option.h"
#include "platform/platform.h"

namespace db0::tool {

namespace {

// What the command line sets, with the defaults that hold when an option is left out. names is
// checked and turned into a code page in list(), not while parsing.
struct ListArgs {
    std::string archive = ARCHIVE_NAME;
    bool json = false;
    bool long_form = false;
    std::string names = "bytes";
};

// Pads to eight digits, so words line up in the listing: 255 gives 0x000000ff. That is 10
// characters and a terminator, which fit the 16 bytes.
std::string hex_word(uint32_t w)
{
    char s[16];
    std::snprintf(s, sizeof s, "0x%08x", w);
    return s;
}

// Record 0's four fields as their bytes in file order, in groups of four.
std::string field_bytes(const RecordFields& r, const char* separator)
{
    std::string s;
    // The order of this list is the order of the output, so it must stay that of the fields in the
    // file.
    for (const uint32_t word : {r.unexamined, r.data_offset, r.file_size, r.stored_size}) {
        if (!s.empty())
            s += separator;
        uint8_t bytes[4];
        // The fields are held as numbers; storing them little-endian again gives the file's bytes
        // on any host: 1 becomes 01 00 00 00, not 00 00 00 01.
        store_u32le(bytes, word);
        s += hex_bytes({reinterpret_cast<const char*>(bytes), 4});
    }
    return s;
}

// For lines built whole beforehand: the text is not a format string, so a percent sign in a name
// comes out as it is.
void write_out(const std::string& s)
{
    out().write(s);
}

// `name` is the record's name as shown: its bytes as stored, or with a code
// page, what they convert to.
void print_line(const DirectoryRecord& r, std::string_view name, bool long_form)
{
    // The first three columns have the same widths as in the totals line of print_totals, so
    // change both together. The name goes last because its length varies.
    print("%-7s %10u %10u %10u  ", storage_name(storage_of(r)), r.file_size, r.stored_size, r.data_offset);
    if (long_form)
        print("%s  ", hex_word(r.unexamined).c_str());
    // A string_view need not end in a null byte, so the name can't go through a %s;
    // write_printable takes it with its length.
    write_printable(out(), name);
    out().write("\n");
}

// A name as JSON, with its bytes in hex too where it is not UTF-8.
std::string json_name(const char* key, std::string_view name)
{
    // The key is a parameter because the hex twin is derived from it: "name" gives "name" and, for
    // bytes that are not UTF-8, "name_hex", from which a script can recover the stored bytes.
    std::string s = "\"" + std::string(key) + "\":" + json_string(name);
    if (!is_utf8(name))
        s += ",\"" + std::string(key) + "_hex\":\"" + hex_bytes(name) + "\"";
    return s;
}

// A name converted from a code page, with its bytes in hex always: the
// converted name is not what the archive holds.
std::string json_converted_name(std::string_view shown, std::string_view bytes)
{
    return "\"name\":" + json_string(shown) + ",\"name_hex\":\"" + hex_bytes(bytes) + "\"";
}

// `shown` is the converted name, or nullptr without a code page.
void print_json(const DirectoryRecord& r, const std::string* shown)
{
    // The object is the same with or without --long: the unexamined word is always in it. The
    // name's part depends on shown: converted with its hex, or as stored with hex where needed.
    write_out("{\"type\":\"record\",\"index\":" + std::to_string(r.index) + ",\"storage\":\"" +
              storage_name(storage_of(r)) + "\",\"file_size\":" + std::to_string(r.file_size) +
              ",\"stored_size\":" + std::to_string(r.stored_size) + ",\"data_offset\":" +
              std::to_string(r.data_offset) + "," +
              (shown != nullptr ? json_converted_name(*shown, r.name) : json_name("name", r.name)) +
              ",\"unexamined\":\"" + hex_word(r.unexamined) + "\"}\n");
}

void print_totals(const ListTotals& t, bool json)
{
    // Cast to the exact type that %llu expects, whatever integer type the totals use.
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

// The end is exclusive, the offset of the first byte after the range: 20 bytes at 100 end at 120.
std::string range_end(const ByteRange& d)
{
    return std::to_string(d.offset + d.size);
}

// The long text form of the layout. Labels are padded so that each value starts at column 19,
// counted from 0; a new label must keep to that.
void print_layout(const InspectedArchive& a, const ArchiveLayout& l)
{
    std::string s = "archive            " + std::to_string(a.file_bytes) + " bytes\n";
    s += "header word        " + hex_word(l.header_word) + "\n";
    s += "directory at       " + std::to_string(a.header.directory_offset) + "\n";
    s += "block words       ";
    // The label before this loop is one column shorter than the others, because each word brings
    // its own leading space.
    for (const uint32_t w : l.block_words)
        s += " " + hex_word(w);
    s += "\ndirectory size     " + std::to_string(a.block.directory_size) + " bytes, coded in " +
         std::to_string(l.directory_stream_bytes) + "\n";
    // record0 is optional and must be tested before it is read; without it a single "none" line
    // stands for both of its lines.
    if (l.record0) {
        s += "record 0 fields    " + field_bytes(*l.record0, " ") + "\nrecord 0 name      ";
        s += printable(l.record0->name);
        s += "\n";
    } else {
        s += "record 0           none\n";
    }
    s += "dead space         " + std::to_string(l.dead_bytes) + " bytes in " + std::to_string(l.dead.size()) +
         (l.dead.size() == 1 ? " range\n" : " ranges\n");
    for (const ByteRange& d : l.dead)
        s += "dead               " + std::to_string(d.offset) + " to " + range_end(d) + ", " +
             std::to_string(d.size) + " bytes\n";
    write_out(s);
}

// The same facts as print_layout on one line, with keys for scripts. Dead ranges are given as
// offset and size, without the computed end of the text form.
void print_layout_json(const InspectedArchive& a, const ArchiveLayout& l)
{
    std::string s = "{\"type\":\"archive\",\"file_bytes\":" + std::to_string(a.file_bytes) + ",\"header_word\":\"" +
                    hex_word(l.header_word) + "\",\"directory_offset\":" +
                    std::to_string(a.header.directory_offset) + ",\"block_words\":[";
    for (size_t i = 0; i < 4; ++i)
        s += (i != 0 ? ",\"" : "\"") + hex_word(l.block_words[i]) + "\"";
    s += "],\"directory_size\":" + std::to_string(a.block.directory_size) +
         ",\"directory_coded_bytes\":" + std::to_string(l.directory_stream_bytes) + ",\"record0\":";
    // With an empty separator the four fields run together into one hex string; without a record 0
    // the key stays, with null as its value.
    if (l.record0)
        s += "{" + json_name("name", l.record0->name) + ",\"fields\":\"" + field_bytes(*l.record0, "") + "\"}";
    else
        s += "null";
    s += ",\"dead_bytes\":" + std::to_string(l.dead_bytes) + ",\"dead\":[";
    for (size_t i = 0; i < l.dead.size(); ++i)
        s += (i != 0 ? ",{\"offset\":" : "{\"offset\":") + std::to_string(l.dead[i].offset) +
             ",\"size\":" + std::to_string(l.dead[i].size) + "}";
    s += "]}\n";
    write_out(s);
}

// Listed as bytes on a terminal, names that are not UTF-8 show as garbage.
// When every such name reads cleanly in one of the code pages that --names
// takes, a note says which, the stricter ones first: a Western code page
// reads nearly any bytes. A script that reads the listing needs no note.
std::optional<Finding> names_hint(const std::string& archive, const std::vector<DirectoryRecord>& records)
{
    // Views into the names in records, not copies; records outlives them, as it belongs to the
    // caller.
    std::vector<std::string_view> odd;
    for (const DirectoryRecord& r : records)
        if (!is_utf8(r.name))
            odd.push_back(r.name);
    if (odd.empty())
        return std::nullopt;
    std::string clean;
    for (const Codepage cp : {Codepage::cp932, Codepage::cp936, Codepage::cp949, Codepage::cp1252}) {
        NameDecoder names(cp);
        // A null fallback means that the name converted. One name that does not is enough to drop
        // the code page, so a page is suggested only if it reads all the odd names.
        const auto reads = [&](std::string_view n) { return names.decode(n).fallback == nullptr; };
        if (std::all_of(odd.begin(), odd.end(), reads))
            clean += (clean.empty() ? "" : ", ") + std::string(codepage_name(cp));
    }
    if (clean.empty())
        return std::nullopt;
    // The suggested option takes the first page in the list: "cp932, cp1252" gives cp932. With a
    // single page there is no comma, find returns npos and substr takes the whole text.
    const std::string first = clean.substr(0, clean.find(','));
    return Finding{archive, "note",
                   std::to_string(odd.size()) + (odd.size() == 1 ? " name is" : " names are") +
                       " not UTF-8 and read cleanly as " + clean + ": to show them so, add --names " + first};
}

// Checks the code page before touching the archive, then stops if the archive can't be opened or
// has a verdict against it. Problems short of that are reported and the listing goes on, but they
// still decide the exit status at the end.
int list(const ListArgs& args)
{
    const std::optional<Codepage> cp = names_codepage(args.names);
    if (!cp)
        return STATUS_FAILED;
    InspectedArchive archive;
    if (int error = 0; !open_archive(platform::Folder::current(), args.archive, archive, error)) {
        diagnose(args.archive, "opening the archive", platform::error_text(error));
        return STATUS_FAILED;
    }
    if (const auto no_archive = verdict_finding(archive)) {
        diagnose(no_archive->subject, no_archive->what, no_archive->reason);
        return STATUS_FAILED;
    }
    for (const Finding& f : archive.problems)
        diagnose(f.subject, f.what, f.reason);
    const Listing listing = list_records(archive);
    NameDecoder names(*cp);
    // Kept until the listing is finished, so that these messages don't land between its lines.
    std::vector<Finding> fallbacks;
    std::string shown;
    for (const DirectoryRecord& r : listing.records) {
        if (*cp == Codepage::bytes) {
            args.json ? print_json(r, nullptr) : print_line(r, r.name, args.long_form);
            continue;
        }
        // The decoded name comes as components, which are joined again for display. If the
        // conversion fell back, the record is still listed and the reason is noted under its
        // stored name.
        const NameDecoder::Decoded d = names.decode(r.name);
        if (d.fallback != nullptr)
            fallbacks.push_back({std::string(r.name), "reading the name as " + args.names,
                                 std::string(d.fallback) + "; listed as its bytes"});
        shown = join_components(d.components);
        args.json ? print_json(r, &shown) : print_line(r, shown, args.long_form);
    }
    print_totals(listing.totals, args.json);
    // JSON gets the layout every time, text only with --long, so scripts need no second flag.
    if (args.json)
        print_layout_json(archive, describe_layout(archive, listing));
    else if (args.long_form)
        print_layout(archive, describe_layout(archive, listing));
    // Finishes the output before the remaining messages are printed. The result is kept, not
    // returned at once, so that a failed write doesn't hide the problems found in the records.
    const bool listed = finish_output("writing the listing");
    for (const Finding& f : fallbacks)
        diagnose(f.subject, f.what, f.reason);
    // Only for a person looking at raw names: not when a code page was chosen, not for JSON, and
    // not when stdout goes to a file or pipe.
    if (*cp == Codepage::bytes && !args.json && platform::is_terminal(stdout))
        if (const std::optional<Finding> hint = names_hint(args.archive, listing.records))
            diagnose(hint->subject, hint->what, hint->reason);
    for (const Finding& f : listing.problems)
        diagnose(f.subject, f.what, f.reason);
    // A failed write, or a problem in the archive or its records, fails the command even though a
    // listing was printed. Names that fell back to their bytes do not, nor does the hint.
    return listed && archive.problems.empty() && listing.problems.empty() ? STATUS_OK : STATUS_FAILED;
}

// Turns running out of memory into a message and a failed status. Output written so far is flushed
// first, so it comes before the message.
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
    // Shared between the parser, which holds references to the fields, and the action, whose copy
    // of the pointer keeps them alive after this function returns.
    auto args = std::make_shared<ListArgs>();
    CLI::App* app = tool.add_subcommand("list", "List an archive's records, in directory order");
    app->add_option("ARCHIVE", args->archive, "Archive to list")->capture_default_str();
    app->add_flag("-l,--long", args->long_form,
                  "Also each record's unexamined word, and the archive's: header and block words, record 0, "
                  "the coded directory's length, dead space");
    app->add_flag("--json", args->json, "One JSON object per line, for scripts (always in full)");
    add_names_option(app, args->names, "in the archive");
    set_examples(*app, {{"List the archive in the current folder:", "db0 list"},
                        {"Also the words the game never reads, and the dead space:", "db0 list -l gamedata.db0"},
                        {"The names, for a script:", "db0 list --json | jq -r 'select(.type == \"record\") | .name'"},
                        {"The names of a Japanese game, readable:", "db0 list --names cp932"}});
    return {app, [args] { return run_list(*args); }};
}

}  // namespace db0::tool
