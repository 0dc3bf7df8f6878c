// Archives whose last bytes are one record's block: the way to make a block
// that the archive holds only in part.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archivebuild/archive_builder.h"

namespace db0::test {

// The archive of `b` with one more record, `name`, whose block is `data`,
// placed as the last bytes of the file and claiming `file_size` and
// `stored_size`. Empty if no offset could be settled (it always can be in
// a few tries: the block follows the directory, whose coded length depends
// on the offset only by chance).
inline std::vector<uint8_t> with_block_at_the_end(const ArchiveBuilder& b, const std::string& name,
                                                  const std::vector<uint8_t>& data, uint32_t file_size,
                                                  uint32_t stored_size)
{
    uint32_t at = 0;
    for (int tries = 0; tries < 8; ++tries) {
        ArchiveBuilder t = b;
        t.add_record({name, at, file_size, stored_size});
        std::vector<uint8_t> image = t.finish();
        if (image.size() == at) {
            image.insert(image.end(), data.begin(), data.end());
            return image;
        }
        at = uint32_t(image.size());
    }
    return {};
}

}  // namespace db0::test
