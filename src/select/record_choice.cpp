/*
 * Decides for each record of an archive whether an unpack takes it. choose() forms the record's
 * name, tests it against the patterns and counts the matches; unmatched() reads those counts and
 * no_match_reason() the names kept along the way, so both answer for the whole archive only once
 * every record has passed through choose().
 */
#include <cerrno>
#include <cstring>
#include <new>

#include "select/record_selection.h"
#include "textout/diagnostics.h"

namespace db0 {

// The size comes from the member patterns_, as the parameter is already moved from; patterns_ must
// therefore be declared before matches_ in the class.
RecordChoice::RecordChoice(std::vector<std::string> patterns, Codepage names, bool compare_case)
    : patterns_(std::move(patterns)), matches_(patterns_.size()), names_(names), comparing_case_(compare_case)
{
}

bool RecordChoice::choose(const DirectoryRecord& rec, std::string_view archive, const Warning& warning)
{
    const NameReading reading = read_name(names_, rec.name, path_);
    if (names_.codepage() == Codepage::bytes)
        name_.assign(rec.name);
    else
        name_ = join_components(names_.decode(rec.name).components);
    bool chosen = patterns_.empty();
    if (!chosen && naming_closest_) {
        try {
            seen_names_.push_back(name_);
        } catch (const std::bad_alloc&) {
            // Without the memory, that message names none.
            naming_closest_ = false;
            // The swap gives the memory back, which clear() need not do.
            std::vector<std::string>().swap(seen_names_);
        }
    }
    // No early exit: a pattern that overlaps an earlier one must still be counted, or unmatched()
    // would list it.
    for (size_t i = 0; i < patterns_.size(); ++i)
        if (pattern_selects(patterns_[i], name_)) {
            ++matches_[i];
            chosen = true;
        }
    if (!chosen || !comparing_case_ || reading.verdict != NameVerdict::ok)
        return chosen;
    try {
        if (const auto other = collisions_.add(name_))
            warning(rec.name, "warning",
                    "differs only in letter case from " + printable(*other) +
                        "; the two collide on case-insensitive file systems");
    } catch (const std::bad_alloc&) {
        // Every name is held for the comparison; without the memory for
        // that, the unpack itself still goes on.
        comparing_case_ = false;
        // Drops the names held so far before the warning below allocates its own text.
        collisions_ = CaseCollisions();
        warning(archive, "warning",
                "letter case is not compared from record " + std::to_string(rec.index) + " on: " +
                    std::strerror(ENOMEM));
    }
    return chosen;
}

std::vector<std::string> RecordChoice::unmatched() const
{
    std::vector<std::string> none;
    for (size_t i = 0; i < patterns_.size(); ++i)
        if (matches_[i] == 0)
            none.push_back(patterns_[i]);
    return none;
}

std::string RecordChoice::no_match_reason(std::string_view pattern) const
{
    return db0::no_match_reason(seen_names_, pattern);
}

}  // namespace db0
