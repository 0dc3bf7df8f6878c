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

// Writes one line "<program>: <subject>: <what>: <reason>" to `err`, each
// part shown printable() (a reason may quote a name), and writes it out. Allocates nothing, so it
// still works when memory has run out.
void write_diagnostic(TextOutput& err, std::string_view program, std::string_view subject, std::string_view what,
                      std::string_view reason);

// How every text output shows a name, or any text from outside, so that
// it can't drive the terminal that shows it or split a line: control
// characters escaped as `tar -t` escapes them. \a \b \t \n \v \f \r
// stand for those bytes, any other control byte and DEL are written as a
// backslash and three octal digits (ESC is \033), and so is each byte of
// a C1 control written in UTF-8 (U+0080 to U+009F: \302\233 is U+009B).
// Every other byte stays as it is, the backslash included: it separates
// the folders of a record's name. Text once escaped stays as it is.
std::string printable(std::string_view bytes);

// Whether printable() would change `bytes`.
bool needs_escaping(std::string_view bytes);

// printable(`bytes`), written to `to` without allocating.
void write_printable(TextOutput& to, std::string_view bytes);

// `path` as one word for a shell, for a command line that a message gives
// to type: as it is when that is safe, else in single quotes.
std::string shell_word(std::string_view path);

// "1 byte", "2 bytes".
std::string bytes_count(uint64_t n);
// `n` with its digits in groups of three: "1,936,287,860", for the large
// figures of a sentence.
std::string grouped(uint64_t n);
// "cannot allocate N bytes".
std::string cannot_allocate(uint64_t n);

}  // namespace db0
