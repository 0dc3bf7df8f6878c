#include "direncode/directory_encoder.h"

#include <cstring>

#include "direncode/match_finder.h"

namespace db0 {

std::vector<uint8_t> encode_directory(std::span<const uint8_t> input, const EncoderOptions& options)
{
    SymbolWriter writer(options.rescale_limit);
    if (!options.matches) {
        for (uint8_t b : input)
            writer.literal(b);
        return writer.finish();
    }

    // The text the matches refer to: the decoder's initial window in the
    // order of its distances (the 60 zeros at positions 4036..4095 are the
    // farthest back, the spaces at 0..4035 the nearest), then the input.
    std::vector<uint8_t> text(WINDOW_SIZE + input.size());
    std::memset(text.data(), 0, MAX_MATCH);
    std::memset(text.data() + MAX_MATCH, WINDOW_FILL, WINDOW_START);
    if (!input.empty())
        std::memcpy(text.data() + WINDOW_SIZE, input.data(), input.size());

    MatchFinder finder(text, options.chain_depth);
    size_t pos = WINDOW_SIZE;
    Match m = finder.find(pos);
    while (pos < text.size()) {
        // One step of lazy matching: a longer match at the next byte is
        // worth a literal now.
        if (m.length != 0 && m.length < MAX_MATCH) {
            const Match next = finder.find(pos + 1);
            if (next.length > m.length) {
                writer.literal(text[pos]);
                ++pos;
                m = next;
                continue;
            }
        }
        if (m.length == 0) {
            writer.literal(text[pos]);
            ++pos;
        } else {
            writer.match(m.length, m.distance);
            pos += m.length;
        }
        m = finder.find(pos);
    }
    return writer.finish();
}

}  // namespace db0
