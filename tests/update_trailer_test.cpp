// The trailers of db0 update and the chain of versions they make: what a
// sound trailer is, and where the walk back from the end of the file goes
// and stops. The directories themselves are not read here, so the files
// are filler with trailers where updates would put them.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "format/archive_stream.h"
#include "format/update_trailer.h"
#include "platform/platform.h"
#include "support/scratch_dir.h"

namespace db0 {
namespace {

using namespace test;
using Bytes = std::vector<uint8_t>;

TEST(UpdateTrailer, ReadsBackWhatWasWrittenAndNothingDamaged)
{
    const UpdateTrailer t{0x01020304, 0x0A0B0C0D, 0x7FFFFFF0, -1234567890123, 3, 0xFFFFFFFF, 7};
    const auto bytes = update_trailer_bytes(t);
    EXPECT_EQ(bytes[0], 0);  // read ahead by the directory decoder as the zero past a file's end
    EXPECT_EQ(parse_update_trailer(bytes), t);
    for (size_t i = 0; i < bytes.size(); ++i)
        for (const uint8_t flip : {0x01, 0x80}) {
            auto damaged = bytes;
            damaged[i] ^= flip;
            EXPECT_EQ(parse_update_trailer(damaged), std::nullopt) << "byte " << i << " ^ " << int(flip);
        }
}

// An archive as updates leave it: the original, then per update a
// directory block (filler here) and its trailer.
struct Updates {
    static constexpr uint32_t ORIGINAL_DIRECTORY = 50;
    Bytes image = Bytes(100, 0x11);
    std::vector<uint32_t> directories = {ORIGINAL_DIRECTORY};  // per version
    std::vector<uint64_t> ends = {100};

    // An update from version `from` (default: the last one).
    void update(std::optional<size_t> from = std::nullopt)
    {
        const size_t base = from.value_or(directories.size() - 1);
        const uint32_t at = uint32_t(image.size());
        image.resize(image.size() + 30, 0x22);
        const auto t = update_trailer_bytes(
            {at, directories[base], uint32_t(ends[base]), 1700000000 + int64_t(directories.size()), 1, 0, 0});
        image.insert(image.end(), t.begin(), t.end());
        directories.push_back(at);
        ends.push_back(image.size());
    }
    size_t trailer_of(size_t version) const { return ends[version] - UPDATE_TRAILER_SIZE; }
};

VersionChain chain_of(const Bytes& image, uint32_t current)
{
    const ScratchDir dir;
    dir.write_file("a.db0", image);
    int error = 0;
    const ArchiveStream s = ArchiveStream::open(platform::Folder::current(), (dir.path() / "a.db0").string(), error);
    EXPECT_TRUE(s.valid()) << error;
    return read_version_chain(s, image.size(), current);
}

TEST(UpdateTrailer, TheChainGoesBackToTheOldestVersionAndStopsAtWhatIsNotATrailer)
{
    struct Case {
        const char* name;
        std::function<void(Updates&)> make;
        size_t current;                  // the version the header points at
        std::vector<size_t> versions;    // those the chain finds, as Updates numbers them
    };
    const auto damage = [](Updates& u, size_t at) { u.image[at] ^= 0x40; };
    const Case cases[] = {
        {"three updates", [](Updates& u) { u.update(), u.update(), u.update(); }, 3, {0, 1, 2, 3}},
        {"reverted to version 1", [](Updates& u) { u.update(), u.update(), u.update(); }, 1, {0, 1, 2, 3}},
        {"an update after a revert to 1", [](Updates& u) { u.update(), u.update(), u.update(), u.update(1); }, 4,
         {0, 1, 4}},
        {"no update", [](Updates&) {}, 0, {}},
        {"the header points at none of them", [](Updates& u) { u.update(), u.update(); }, 7, {}},
        {"bytes after the last trailer (a tool that writes none updated last)",
         [](Updates& u) { u.update(), u.image.resize(u.image.size() + 30, 0x33); }, 1, {}},
        {"the last trailer damaged", [&](Updates& u) { u.update(), u.update(), damage(u, u.image.size() - 10); }, 2,
         {}},
        {"a trailer further back damaged: the chain starts after it",
         [&](Updates& u) { u.update(), u.update(), u.update(), damage(u, u.trailer_of(2) + 9); }, 3, {2, 3}},
        {"the version before that, then", [&](Updates& u) {
             u.update(), u.update(), u.update(), damage(u, u.trailer_of(2) + 9); }, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Updates u;
        c.make(u);
        const uint32_t current = c.current < u.directories.size() ? u.directories[c.current] : 7;
        const VersionChain chain = chain_of(u.image, current);
        ASSERT_EQ(chain.versions.size(), c.versions.size());
        for (size_t i = 0; i < c.versions.size(); ++i) {
            const size_t v = c.versions[i];
            EXPECT_EQ(chain.versions[i].directory_offset, u.directories[v]) << i;
            EXPECT_EQ(chain.versions[i].end, u.ends[v]) << i;
            EXPECT_EQ(chain.versions[i].trailer.has_value(), i != 0) << i;
            if (chain.versions[i].directory_offset == current) {
                EXPECT_EQ(chain.current, i);
            }
        }
    }
}

// Trailers that are sound by their checksum but lead nowhere a chain of
// updates could: the walk must stop, not go round or forward.
TEST(UpdateTrailer, TrailersThatLeadForwardOrRoundEndTheChain)
{
    struct Case {
        const char* name;
        UpdateTrailer trailer;  // appended after 200 bytes of filler
    };
    const Case cases[] = {
        {"its previous length past its directory", {150, 40, 160, 0, 1, 0, 0}},
        {"its previous length its own end (a trailer that names itself)", {150, 40, 244, 0, 1, 0, 0}},
        {"its directory inside itself", {230, 40, 100, 0, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes image(200, 0x11);
        const auto t = update_trailer_bytes(c.trailer);
        image.insert(image.end(), t.begin(), t.end());
        EXPECT_TRUE(chain_of(image, c.trailer.directory_offset).versions.empty());
    }
}

TEST(UpdateTrailer, TheNextUpdateLeadsBackToTheCurrentVersion)
{
    Updates u;
    u.update(), u.update();
    const VersionChain none;
    EXPECT_EQ(trailer_after(none, 50, 1000, 1000).previous_length, 1000u);
    VersionChain chain = chain_of(u.image, u.directories[1]);
    const UpdateTrailer t = trailer_after(chain, u.directories[1], u.image.size(), uint32_t(u.image.size()));
    EXPECT_EQ(t.directory_offset, u.image.size());
    EXPECT_EQ(t.previous_directory_offset, u.directories[1]);
    EXPECT_EQ(t.previous_length, u.ends[1]);
}

}  // namespace
}  // namespace db0
