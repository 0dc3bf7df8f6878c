// Glob patterns over stored names, and names that collide but for case.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "select/record_selection.h"

namespace db0 {
namespace {

struct PatternCase {
    std::string pattern;
    std::string name;
    bool matches;
};

TEST(MatchPattern, FollowsTheGlobRulesOverBackslashNames)
{
    const PatternCase cases[] = {
        {"readme.txt", "readme.txt", true},
        {"readme.txt", "readme.txt2", false},
        {"readme.txt", "", false},
        {"", "", true},
        {"maps/*.bin", "maps\\a.bin", true},
        {"maps\\*.bin", "maps\\a.bin", true},  // a backslash in the pattern is a separator too
        {"maps/*.bin", "maps\\sub\\a.bin", false},  // * stays inside one component
        {"maps/*.bin", "maps/a.bin", false},        // "/" in a name is no separator
        {"*", "maps\\a.bin", false},
        {"*", "", true},
        {"maps/**", "maps\\sub\\deep\\a.bin", true},
        {"maps/**", "mapsx\\a.bin", false},
        {"**/*.bin", "a.bin", true},  // **/ may stand for no folder
        {"**/*.bin", "x\\y\\a.bin", true},
        {"**.bin", "x\\y\\a.bin", true},
        {"a/**/b", "a\\b", true},
        {"a/**/b", "a\\x\\y\\b", true},
        {"?.txt", "a.txt", true},
        {"?.txt", "ab.txt", false},
        {"a?b", "a\\b", false},  // ? never takes a separator
        {"[ab].txt", "b.txt", true},
        {"[ab].txt", "c.txt", false},
        {"[!ab].txt", "c.txt", true},
        {"[^ab].txt", "a.txt", false},
        {"level[0-9].bin", "level7.bin", true},
        {"level[0-9].bin", "levelx.bin", false},
        {"[]]", "]", true},
        {"[*]", "*", true},
        {"[*]", "a", false},
        {"[abc", "[abc", true},  // no closing bracket: a plain '['
        {"a[\\]b", "a\\b", false},
        {"\xe9t\xe9/*", "\xe9t\xe9\\x", true},  // bytes above 0x7F as they are
        {"[\x80-\xff]", "\xc3", true},
        {"*a*a*a*a*a*a*a*a*b", std::string(200, 'a'), false},  // no blow-up
    };
    for (const auto& c : cases)
        EXPECT_EQ(match_pattern(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
}

// What db0 unpack and update --remove select: a pattern matches the name
// or a folder it lies in, as tar takes member names; the unpacked tree's
// own folder may lead.
TEST(PatternSelects, ANameTheFoldersItLiesInAndTheUnpackedTreesPaths)
{
    const PatternCase cases[] = {
        {"config", "config\\video.ini", true},
        {"config/", "config\\video.ini", true},
        {"config//", "config\\sub\\x.ini", true},
        {"config", "config", true},
        {"config", "configs\\video.ini", false},
        {"config", "old\\config\\video.ini", false},  // from the top, as tar does
        {"data/maps", "data\\maps\\level1.bin", true},
        {"data/ma*", "data\\maps\\level1.bin", true},
        {"data/*.bin", "data\\maps\\level1.bin", false},
        {"saves", "saves\\", true},  // a record that is an empty folder
        {"./readme.txt", "readme.txt", true},
        {"gamedata/data/maps", "data\\maps\\level1.bin", true},
        {"gamedata/readme.txt", "readme.txt", true},
        {"./gamedata/readme.txt", "readme.txt", true},
        {"gamedata", "readme.txt", true},  // the whole tree
        {"gamedata/", "data\\x", true},
        {"gamedatax/readme.txt", "readme.txt", false},
        {"gamedata/readme.txt", "gamedata\\readme.txt", true},  // an archive with such a folder
        {"readme.txt", "readme.txt2", false},
        {"", "readme.txt", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pattern_selects(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
}

TEST(ClosestWords, CountsEditsAndKeepsTheNearest)
{
    EXPECT_EQ(edit_distance("unpak", "unpack"), 1u);
    EXPECT_EQ(edit_distance("upnack", "unpack"), 1u);  // two neighbours swapped
    EXPECT_EQ(edit_distance("", "list"), 4u);
    EXPECT_EQ(edit_distance("verify", "verify"), 0u);
    EXPECT_EQ(edit_distance("kitten", "sitting"), 3u);
    const std::vector<std::string_view> commands = {"pack", "list", "verify", "unpack", "update", "compact"};
    EXPECT_EQ(closest_words(commands, "unpak", 1, 2), std::vector<std::string>{"unpack"});
    EXPECT_EQ(closest_words(commands, "pakc", 2, 3), (std::vector<std::string>{"pack", "unpack"}));
    EXPECT_EQ(closest_words(commands, "extract", 1, 2), std::vector<std::string>{});
}

TEST(NoMatchReason, NamesTheClosestRecordsAndFoldersAsPatterns)
{
    const std::vector<std::string> names = {"readme.txt", "data\\maps\\level1.bin", "data\\maps\\level2.bin",
                                            "data\\monsters.csv", "odd\\a*b.txt", "saves\\"};
    const struct {
        std::string pattern;
        std::string reason;
    } cases[] = {
        {"data/mapz", "no record matches; the closest: data/maps"},
        {"level3.bin", "no record matches; the closest: data/maps/level1.bin, data/maps/level2.bin"},
        {"odd/ab.txt", "no record matches; the closest: odd/a[*]b.txt"},
        {"savse", "no record matches; the closest: saves"},
        {"zzzzzzzzzzzz", "no record matches; the closest: data"},  // the nearest, however far
    };
    for (const auto& c : cases)
        EXPECT_EQ(no_match_reason(names, c.pattern), c.reason) << c.pattern;
    EXPECT_EQ(no_match_reason({}, "x"), "no record matches");
}

TEST(CaseCollisions, ReportsFilesThatLandTogetherButForLetterCase)
{
    struct Case {
        const char* name;
        std::vector<std::string> names;
        std::vector<std::string> collides_with;  // per name, "" for none
    };
    const Case cases[] = {
        {"different case", {"maps\\Level.bin", "MAPS\\level.BIN"}, {"", "maps\\Level.bin"}},
        {"same place twice is no collision", {"a\\b.txt", "a\\\\b.txt", ".\\a\\b.txt"}, {"", "", ""}},
        {"compared after the split", {"x\\y.txt", "\\X\\\\Y.txt"}, {"", "x\\y.txt"}},
        {"folders only are not files", {"saves\\", "SAVES\\"}, {"", ""}},
        {"only ASCII letters fold", {"\xc9t\xe9", "\xe9t\xe9"}, {"", ""}},
        {"distinct names", {"a.txt", "b.txt", "A.txt"}, {"", "", "a.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaseCollisions collisions;
        for (size_t i = 0; i < c.names.size(); ++i)
            EXPECT_EQ(collisions.add(c.names[i]).value_or(""), c.collides_with[i]) << c.names[i];
    }
}

struct CompletionCase {
    std::string typed;
    std::vector<std::string> steps;
};

TEST(CompletePattern, OffersTheNextFolderOrFileOfTheNamesTyped)
{
    const std::vector<std::string_view> names = {
        "readme.txt", "data\\maps\\level1.bin", "data\\maps\\level2.bin", "data\\monsters.csv",
        "saves\\",  "data\\maps\\sub\\deep.bin",
        "odd\\a*b?.txt", "odd\\[x].txt", "odd\\with space.txt",
        "odd\\tab\there", "odd\\slash/in.txt", "",
    };
    const CompletionCase cases[] = {
        {"", {"data/", "odd/", "readme.txt", "saves/"}},
        {"d", {"data/"}},
        {"data/", {"data/maps/", "data/monsters.csv"}},
        {"data/m", {"data/maps/", "data/monsters.csv"}},
        {"data/maps/", {"data/maps/level1.bin", "data/maps/level2.bin", "data/maps/sub/"}},
        {"data\\", {}},  // typed backslashes are not the separator written back
        {"saves/", {"saves/"}},
        {"readme.txt", {"readme.txt"}},
        {"readme.txtx", {}},
        {"x", {}},
        // Glob bytes come back escaped, so the step matches the name itself;
        // names the shells or the extractor can't take are left out.
        {"odd/", {"odd/[[]x].txt", "odd/a[*]b[?].txt", "odd/with space.txt"}},
        {"odd/a*", {}},
        {"odd/a[*]", {"odd/a[*]b[?].txt"}},
    };
    for (const CompletionCase& c : cases)
        EXPECT_EQ(complete_pattern(names, c.typed), c.steps) << "typed: " << c.typed;
}

TEST(CompletePattern, EveryStepToAFileMatchesExactlyThatName)
{
    const std::vector<std::string_view> names = {"odd\\a*b?.txt", "odd\\[x].txt", "odd\\[!x].txt",
                                                 "odd\\ab.txt", "odd\\axb.txt", "odd\\x.txt"};
    for (const std::string& step : complete_pattern(names, "odd/")) {
        size_t matched = 0;
        for (const std::string_view name : names)
            matched += match_pattern(step, name);
        EXPECT_EQ(matched, 1u) << step;
    }
}

}  // namespace
}  // namespace db0
