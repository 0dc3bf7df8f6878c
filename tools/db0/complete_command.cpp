// db0 complete -- WORDS...: the hidden helper behind the shells' tab
// completion. WORDS is the command line up to the cursor, the word under the
// cursor last. It prints what that word can become:
//
//     KIND<TAB>PREFIX
//     CANDIDATE[<TAB>DESCRIPTION]
//     ...
//
// KIND is "values" (the candidates follow, whole words, PREFIX included),
// "records" (record names written as patterns follow; one ending in "/" is
// a folder, to be completed further, so the shell adds no space after it),
// or "archives", "folders", "files" or "none", for which the shell
// completes paths itself and no candidates follow. PREFIX is the part of the word before the value ("--output=").
// Nothing goes to stderr and the status is always 0: a completion must not
// disturb the line being typed.
#include <cstdio>
#include <memory>

#include "commands.h"
#include "completion.h"
#include "inspect/archive_inspection.h"
#include "names/name_codepage.h"
#include "platform/platform.h"
#include "select/record_selection.h"

namespace db0::tool {

namespace {

void print_field(const std::string& s)
{
    std::fwrite(s.data(), 1, s.size(), stdout);
}

std::vector<Candidate> record_candidates(const Completion& c)
{
    std::vector<Candidate> out;
    InspectedArchive archive;
    if (int error = 0; c.archive.empty() || !open_archive(platform::Folder::current(), c.archive, archive, error))
        return out;
    const Listing listing = list_records(archive);
    // With --names, the names as it reads them, which patterns match.
    const Codepage cp = parse_codepage(c.names).value_or(Codepage::bytes);
    NameDecoder decoder(cp);
    std::vector<std::string> shown;
    std::vector<std::string_view> names;
    names.reserve(listing.records.size());
    if (cp != Codepage::bytes) {
        shown.reserve(listing.records.size());
        for (const DirectoryRecord& r : listing.records)
            if (storage_of(r) != RecordStorage::skipped)
                shown.push_back(decoder.shown(r.name));
        names.assign(shown.begin(), shown.end());
    } else {
        for (const DirectoryRecord& r : listing.records)
            if (storage_of(r) != RecordStorage::skipped)
                names.push_back(r.name);
    }
    for (std::string& step : complete_pattern(names, c.typed))
        out.push_back({c.prefix + std::move(step), {}});
    return out;
}

int run_complete(const CLI::App& tool, const std::vector<std::string>& words)
{
    Completion c = complete_words(tool, words);
    if (c.kind == CompletionKind::records)
        c.candidates = record_candidates(c);
    std::string out = std::string(kind_name(c.kind)) + "\t" + c.prefix + "\n";
    for (const Candidate& cand : c.candidates) {
        out += cand.value;
        if (!cand.description.empty())
            out += "\t" + cand.description;
        out += '\n';
    }
    print_field(out);
    return STATUS_OK;
}

}  // namespace

Command add_complete_command(CLI::App& tool)
{
    auto words = std::make_shared<std::vector<std::string>>();
    CLI::App* app = tool.add_subcommand("complete", "Complete a db0 command line (for the shells' scripts)");
    app->group("");  // hidden from the help
    app->add_option("WORDS", *words, "The command line up to the cursor, after --");
    const CLI::App* root = &tool;
    return {app, [root, words] { return run_complete(*root, *words); }};
}

}  // namespace db0::tool
