// A copy of the archive, kept before it is changed in place.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace db0 {

// The name a backup of `archive` (a file name, no folder) takes among the
// `names` of its folder: "<archive>.bak" when no entry has that name,
// else "<archive>.bak.N", N one more than the highest N of the names of
// that form (1 when there is none), as cp --backup=numbered counts.
std::string backup_name(std::string_view archive, const std::vector<std::string>& names);

// Makes `copy`, an empty file open for writing, a copy of all of
// `archive`: shares its extents where the file system can (a reflink),
// else copies the bytes, inside the kernel where the system can. Asks for
// an interruption before each step (platform::check_interruption()).
// Returns 0 or an error.
int copy_archive(const platform::File& archive, const platform::File& copy);

// Copies all of the open `archive`, found at `path`, to a new file beside
// it named by backup_name(), as copy_archive() copies; the copy gets the
// archive's permissions. It is written
// under a temporary name and put in place once complete and on the disk,
// and only where no file has its name, so that no backup ever replaces
// another (a name taken meanwhile moves it on to the next number). Asks
// for an interruption before each step (platform::check_interruption()).
// Returns 0 with `kept_as` set to the backup's path, or an error.
int backup_archive(const platform::File& archive, const std::string& path, std::string& kept_as);

}  // namespace db0
