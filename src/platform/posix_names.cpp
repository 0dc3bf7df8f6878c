// Names on Linux: bytes, taken as they are; the kernel gives none of them a
// meaning of its own and compares them exactly.
#include <filesystem>

#include "platform/platform.h"

namespace db0::platform {

void name_from_bytes(std::string_view bytes, std::string& out)
{
    out.assign(bytes);
}

bool name_to_bytes(std::string_view name, std::string& out)
{
    out.assign(name);
    return true;
}

bool reserved_name(std::string_view)
{
    return false;
}

bool name_key(std::string_view component, std::string& key)
{
    key.assign(component);
    return true;
}

std::string absolute_path(const std::string& path)
{
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(path, ec);
    return ec ? path : p.string();
}

}  // namespace db0::platform
