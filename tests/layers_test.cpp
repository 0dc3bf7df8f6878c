// The pieces of layers that are pure computation: SHA-256, the base
// stamp's form, letter case folded, and extraction replayed on paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layers/base_stamp.h"
#include "layers/extracted_tree.h"
#include "layers/layer_paths.h"
#include "layers/sha256.h"

namespace db0 {
namespace {

// Hashes `message` through one Sha256 object, in updates of at most `piece` bytes, and returns the
// digest as lower-case hex. `piece` must be above 0, or the loop would never move on. An empty
// message makes no update at all.
std::string sha256_of(const std::string& message, size_t piece)
{
    Sha256 d;
    // The last piece is whatever is left: 56 bytes in pieces of 13 go in as four pieces of 13 and
    // one of 4.
    for (size_t at = 0; at < message.size(); at += piece)
        d.update({reinterpret_cast<const uint8_t*>(message.data()) + at, std::min(piece, message.size() - at)});
    return digest_hex(d.finish());
}

TEST(Sha256, GivesTheKnownDigestsHoweverTheMessageIsCut)
{
    struct Case {
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits the block it ends.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // SHA-256 works on blocks of 64 bytes: pieces of 1 and 13 leave a block part filled between
    // updates, 64 fills one exactly, and 100000 spans many at once.
    for (const Case& c : cases)
        for (const size_t piece : {size_t(1), size_t(13), size_t(64), size_t(100000)}) {
            SCOPED_TRACE(std::to_string(c.message.size()) + " bytes in pieces of " + std::to_string(piece));
            EXPECT_EQ(sha256_of(c.message, piece), c.digest);
        }
}

TEST(BaseStamp, ReadsWhatItWritesAndRefusesTheRest)
{
    // The digest bytes not given here are zero, so the hex form is 5f0cff followed by 58 zeros.
    const BaseStamp stamp{11693, {0x5f, 0x0c, 0xff}};
    const std::string text = stamp_text(stamp, "gamedata.db0");
    std::string why;
    EXPECT_EQ(parse_stamp(text, why), stamp);
    // A valid digest line, shared so that a refused text has just the one thing wrong that its
    // message names.
    const std::string digest = "sha256 " + digest_hex(stamp.sha256) + "\n";
    struct Case {
        const char* name;
        std::string text;
        const char* why;  // "" when it reads as `stamp`
    };
    const Case cases[] = {
        {"CR LF, comments, blank lines and keys of later versions",
         "# a note\r\n\r\ndb0-base 1\r\nsize 11693\r\nmade-by someone\r\n" + digest, ""},
        {"another form", "db0-base 2\nsize 11693\n" + digest, "its first line is not \"db0-base 1\""},
        {"no size", "db0-base 1\n" + digest, "it has no size line"},
        {"a size that is no number", "db0-base 1\nsize 12k\n" + digest, "its size is not a number"},
        {"a digest too short", "db0-base 1\nsize 11693\nsha256 5f0c\n", "its sha256 is not 64 lower-case hex digits"},
        {"a digest in capitals", "db0-base 1\nsize 11693\nsha256 " + std::string(64, 'A') + "\n",
         "its sha256 is not 64 lower-case hex digits"},
        {"empty", "", "it is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The string is shared by all rounds, so a message left by the case before must not pass
        // for this one's.
        why.clear();
        const std::optional<BaseStamp> got = parse_stamp(c.text, why);
        if (*c.why == 0) {
            EXPECT_EQ(got, stamp);
        } else {
            EXPECT_FALSE(got.has_value());
            EXPECT_EQ(why, c.why);
        }
    }
}

TEST(FoldCase, FoldsTheLettersOfTheCodePagesAndKeepsTheRest)
{
    struct Case {
        const char* key;
        bool code_page_letters;
        const char* folded;
    };
    // Without code page letters only A to Z change. With them, accented, Cyrillic, Greek and
    // full-width capitals fold too.
    const Case cases[] = {
        {"Data\\Monsters.CSV", false, "data\\monsters.csv"},
        {"\xc3\x89T\xc3\x89", false, "\xc3\x89t\xc3\x89"},               // ÉTÉ: bytes, ASCII only
        {"\xc3\x89T\xc3\x89", true, "\xc3\xa9t\xc3\xa9"},                // été
        {"\xc3\x97\xc3\x9f", true, "\xc3\x97\xc3\x9f"},                  // × and ß stay
        {"\xd0\x90\xd0\x81\xce\xa9", true, "\xd0\xb0\xd1\x91\xcf\x89"},  // АЁΩ: аёω
        {"\xef\xbc\xa1", true, "\xef\xbd\x81"},                          // full-width A
        {"\xc5\xb9\xc5\x81\xc5\xb8", true, "\xc5\xba\xc5\x82\xc3\xbf"},  // ŹŁŸ: źłÿ
        {"\x95\x5c\x8e\xa6", true, "\x95\x5c\x8e\xa6"},                  // no UTF-8: as it is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(fold_case(c.key, c.code_page_letters), c.folded);
        // Folding keeps the byte count, even where the lead byte changes: c5 b8 becomes c3 bf, two
        // bytes for two.
        EXPECT_EQ(fold_case(c.key, c.code_page_letters).size(), std::string(c.key).size());
    }
}

TEST(ExtractedTree, ReplaysExtractionRecordByRecord)
{
    using R = RecordRole;
    // The order matters, as each record meets what earlier ones left: f is a file by the time
    // f\g.txt needs it as a folder, and d is a folder, through d\e.txt, by the time a file d
    // comes. Both latecomers are blocked.
    const std::vector<DirectoryRecord> records = {
        {"a.txt", 8, 1, 1, 0, 1},       {"\\A.TXT", 9, 1, 1, 0, 2},   {"skipped", 0, 1, 1, 0, 3},
        {"f", 8, 1, 1, 0, 4},           {"f\\g.txt", 8, 1, 1, 0, 5},  {"d\\e.txt", 8, 1, 1, 0, 6},
        {"d", 8, 1, 1, 0, 7},           {"saves\\", 8, 0, 0, 0, 8},   {"..\\out", 8, 1, 1, 0, 9},
        {"a.txt", 8, 1, 1, 0, 10},
    };
    struct Case {
        bool fold;
        std::vector<RecordRole> roles;
    };
    // As keys, only the first a.txt is shadowed, by the tenth record; A.TXT is a file of its own.
    const Case cases[] = {
        {false, {R::shadowed, R::file, R::none, R::file, R::blocked, R::file, R::blocked, R::folder, R::none, R::file}},
        // With case folded, A.TXT is a.txt's file again, and a.txt the last.
        {true, {R::shadowed, R::shadowed, R::none, R::file, R::blocked, R::file, R::blocked, R::folder, R::none,
                R::file}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fold ? "folded" : "as keys");
        const ExtractedTree t = extract_tree(records, Codepage::bytes, c.fold);
        EXPECT_EQ(t.roles, c.roles);
        // The value is the record's index from 0, and the path has lost its leading backslash: the
        // tenth record gives 9, \A.TXT gives 1.
        EXPECT_EQ(t.files.at(c.fold ? "a.txt" : "A.TXT"), c.fold ? 9u : 1u);
        // Folders are listed without the closing backslash of saves\, and the blocked f\g.txt must
        // not have turned f into one.
        EXPECT_TRUE(t.folders.contains("d") && t.folders.contains("saves") && !t.folders.contains("f"));
    }
}

}  // namespace
}  // namespace db0
