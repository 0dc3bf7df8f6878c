// Builds without FUSE (Windows, or no libfuse3) have no db0 mount.
#include "commands.h"

namespace db0::tool {

Command add_mount_command(CLI::App&)
{
    return {};
}

}  // namespace db0::tool
