// The finding for a directory whose records run past its size, shared by
// listing and checking so both say the same.
#pragma once

#include "inspect/archive_inspection.h"

namespace db0 {

Finding directory_overrun(const InspectedArchive& archive, size_t stop_at);

}  // namespace db0
