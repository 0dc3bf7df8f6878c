// What the Windows side shares: text conversions, error codes and the
// "\\?\" paths that every call takes.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace db0::platform::win32 {

// UTF-8 to UTF-16 and back. Text that is not well-formed fails (false);
// the module's strings are UTF-8 on Windows.
bool to_wide(std::string_view utf8, std::wstring& out);
bool to_utf8(std::wstring_view wide, std::string& out);
// The same for the ANSI code page, as the system's "A" functions convert:
// never fails, a byte with no character gets the code page's stand-in.
std::wstring ansi_to_wide(std::string_view bytes);
std::string wide_to_ansi(std::wstring_view wide);
// Replaces `out` with `wide` in code page `codepage` (CP_ACP for the ANSI
// one) with no best fit: a character the code page lacks fails (false,
// `out` then holding the system's stand-in for it), it does not quietly
// become a near one.
bool wide_to_codepage_exact(unsigned codepage, std::wstring_view wide, std::string& out);

// Text of the standard streams as a console shows it, in UTF-16 for its
// wide-character interface, so that it reads right whatever the console's
// code page: UTF-8 where the bytes are UTF-8 (the programs' own text and
// names converted with --names), and in runs where they are not (names as
// an archive stores them) read in the ANSI code page, as the system reads
// such a name when it makes the file.
std::wstring console_text(std::string_view bytes);
// Writes `len` bytes of that text to `console`; returns `len`, or -1 with
// `error` set.
long write_console(HANDLE console, const void* data, size_t len, int& error);

// The errno value for a Windows error code (GetLastError()); a code with
// no counterpart is kept, moved above every errno value.
int from_system(DWORD code);
inline int last_error()
{
    return from_system(::GetLastError());
}

// "\\?\" paths. A folder's path has the prefix and no separator at its
// end; a name joined to it is taken as it is (no "." or ".." is resolved,
// no trailing dot or space dropped), as the names here are checked
// components.
// An absolute path with the prefix, and no separator at its end.
std::wstring prefixed(std::wstring full);
std::wstring join(const std::wstring& folder, std::string_view name, int& error);
// A path given by a person or a script, relative to `folder` unless it is
// absolute, with "/" or "\" between its components: "." and ".." are
// resolved as the system resolves them, and the result is prefixed.
std::wstring resolve(const Folder& folder, std::string_view path, int& error);

// The console control handler that an InterruptionScope installs, which
// the system runs on a thread of its own: notes the first request and
// returns TRUE (for a closing console, logoff or shutdown only once the
// scope has ended, or after a few seconds); a second one returns FALSE,
// so that the system's own handler ends the process.
BOOL WINAPI on_console_control(DWORD event);

// Opens `path` for its attributes only (no access to the contents), to ask
// for its FileInfo; with `follow_link` a link leads to its target.
int info_at(const std::wstring& path, bool follow_link, FileInfo& out);
int info_of(HANDLE handle, FileInfo& out);

}  // namespace db0::platform::win32
