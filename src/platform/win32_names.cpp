// Names on Windows: the ones it reserves, and how it compares them.
#include <array>

#include "platform/win32_native.h"

namespace db0::platform {

namespace {

char upper(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

bool device_name(std::string_view stem)
{
    static constexpr std::array<std::string_view, 6> WHOLE = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    std::string s;
    for (char c : stem)
        s += upper(c);
    for (std::string_view w : WHOLE)
        if (s == w)
            return true;
    // COM1..COM9 and LPT1..LPT9: the digit 0 names no port.
    return s.size() == 4 && (s.starts_with("COM") || s.starts_with("LPT")) && s[3] >= '1' && s[3] <= '9';
}

}  // namespace

bool reserved_name(std::string_view component)
{
    // "." and ".." are not names: the extractor passes over the one and
    // refuses the other.
    if (component.empty() || component == "." || component == "..")
        return false;
    if (component.back() == '.' || component.back() == ' ')
        return true;
    // The system finds a device in the part before the first dot, and
    // drops the spaces at its end: "con .txt" is CON too.
    std::string_view stem = component.substr(0, component.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.remove_suffix(1);
    return device_name(stem);
}

bool name_key(std::string_view component, std::string& key)
{
    std::wstring wide;
    if (!win32::to_wide(component, wide))
        return false;
    if (wide.find(L'~') != std::wstring::npos)
        return false;
    if (!wide.empty())
        ::CharUpperBuffW(wide.data(), DWORD(wide.size()));
    return win32::to_utf8(wide, key);
}

std::string absolute_path(const std::string& path)
{
    int error = 0;
    const std::wstring full = win32::resolve(Folder::current(), path, error);
    std::string out;
    if (error != 0 || !win32::to_utf8(full, out))
        return path;
    return out;
}

}  // namespace db0::platform
