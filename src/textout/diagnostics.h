// The wording every program of the project shares: the one-line message
// "<program>: <subject>: <what failed>: <reason>", and the phrases reasons
// are made of.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "textout/text_output.h"

namespace db0 {

// Lower-case hex digits, for escapes and dumps.
inline constexpr char HEX_DIGITS[] = "0123456789abcdef";

// Control bytes (below 0x20, and 0x7F): the bytes a name from an archive
// could drive a terminal with.
inline bool is_control_byte(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

// Writes one line "<program>: <subject>: <what>: <reason>" to `err`, the
// subject shown printable(), and writes it out. Allocates nothing, so it
// still works when memory has run out.
void write_diagnostic(TextOutput& err, std::string_view program, std::string_view subject, std::string_view what,
                      std::string_view reason);

// `bytes` with control bytes shown as \xNN, so that a name from an archive
// can't drive the terminal that shows a message. Other bytes stay as they
// are.
std::string printable(std::string_view bytes);

// "1 byte", "2 bytes".
std::string bytes_count(uint64_t n);
// `n` with its digits in groups of three: "1,936,287,860", for the large
// figures of a sentence.
std::string grouped(uint64_t n);
// "cannot allocate N bytes".
std::string cannot_allocate(uint64_t n);

}  // namespace db0
