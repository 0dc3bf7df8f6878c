// What stat tells, in the module's terms; shared by the Linux side.
#pragma once

#include <sys/stat.h>

#include "platform/platform.h"

namespace db0::platform {

inline FileInfo info_from_stat(const struct stat& st)
{
    FileInfo info;
    if (S_ISREG(st.st_mode))
        info.kind = FileKind::regular;
    else if (S_ISDIR(st.st_mode))
        info.kind = FileKind::folder;
    else if (S_ISLNK(st.st_mode))
        info.kind = FileKind::link;
    else if (S_ISFIFO(st.st_mode))
        info.kind = FileKind::pipe;
    else if (S_ISSOCK(st.st_mode))
        info.kind = FileKind::socket;
    else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        info.kind = FileKind::device;
    info.size = st.st_size < 0 ? 0 : uint64_t(st.st_size);
    // Inode numbers are unique only within one device, so both are needed to tell whether two
    // names are the same file.
    info.id = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
    // True only when nobody has a write bit: 0444 is read-only, 0464 is not. It doesn't tell
    // whether this process may write.
    info.read_only = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    return info;
}

}  // namespace db0::platform
