// SHA-256 (FIPS 180-4), for the digest that names the archive a layer was
// made against (base_stamp.h). Pure computation over bytes; on x86-64
// processors with the SHA extensions the rounds run on them, with the same
// result.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace db0 {

class Sha256 {
public:
    Sha256();

    // Takes the next bytes of the message.
    void update(std::span<const uint8_t> bytes);
    // The digest of everything taken; the object is done with then.
    std::array<uint8_t, 32> finish();

private:
    void blocks(const uint8_t* data, size_t count);

    std::array<uint32_t, 8> state_;
    std::array<uint8_t, 64> pending_{};
    size_t pending_bytes_ = 0;
    uint64_t total_bytes_ = 0;
};

// The digest in lower-case hex, 64 digits.
std::string digest_hex(const std::array<uint8_t, 32>& digest);

}  // namespace db0
