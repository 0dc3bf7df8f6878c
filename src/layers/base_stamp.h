// The archive a layer was made against: `.db0-base` at the layer's root,
// a small text file with the archive's length and SHA-256 digest, so that
// a layer made against one version of a game is not applied to another
// unnoticed. Its form (doc/db0.1.scd, LAYERS):
//
//   db0-base 1
//   size 11693
//   sha256 5f0c...(64 lower-case hex digits)
//
// Lines end in LF (a CR before it is taken away); blank lines and lines
// that start with '#' are comments; other keys are left for later
// versions and ignored. The first line that is not a comment names the
// form and its version.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace db0 {

inline constexpr std::string_view BASE_STAMP_NAME = ".db0-base";

struct BaseStamp {
    uint64_t size = 0;
    std::array<uint8_t, 32> sha256{};
    bool operator==(const BaseStamp&) const = default;
};

// The file's text, with a comment naming `archive`.
std::string stamp_text(const BaseStamp& stamp, std::string_view archive);

// The stamp the text holds, or nothing with `why` set.
std::optional<BaseStamp> parse_stamp(std::string_view text, std::string& why);

// The stamp of all of `file`: its length and digest, read in pieces.
// Asks for an interruption between pieces (platform::check_interruption()).
// Returns 0 or an error.
int stamp_of(const platform::File& file, BaseStamp& out);

}  // namespace db0
