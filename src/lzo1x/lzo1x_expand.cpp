#include <lzo/lzo1x.h>

#include "lzo1x/lzo1x.h"
#include "lzo1x/lzo1x_decoder.h"

namespace db0 {

static_assert(int(LzoResult::ok) == LZO_E_OK && int(LzoResult::error) == LZO_E_ERROR &&
              int(LzoResult::out_of_memory) == LZO_E_OUT_OF_MEMORY &&
              int(LzoResult::not_compressible) == LZO_E_NOT_COMPRESSIBLE &&
              int(LzoResult::input_overrun) == LZO_E_INPUT_OVERRUN &&
              int(LzoResult::output_overrun) == LZO_E_OUTPUT_OVERRUN &&
              int(LzoResult::lookbehind_overrun) == LZO_E_LOOKBEHIND_OVERRUN &&
              int(LzoResult::eof_not_found) == LZO_E_EOF_NOT_FOUND &&
              int(LzoResult::input_not_consumed) == LZO_E_INPUT_NOT_CONSUMED);

void lzo1x_init()
{
    static const int ready = lzo_init();
    (void)ready;
}

LzoResult expand_lzo1x_library(const uint8_t* in, size_t in_len, uint8_t* out, size_t* out_len)
{
    lzo1x_init();
    lzo_uint len = *out_len;
    const int rc = lzo1x_decompress_safe(in, in_len, out, &len, nullptr);
    *out_len = len;
    return LzoResult(rc);
}

LzoResult expand_lzo1x(const uint8_t* in, size_t in_len, uint8_t* out, size_t* out_len)
{
    // A sound block of exactly the expected length is final from the fast
    // decoder; anything else is the library's to expand and to judge, so a
    // damaged block gives exactly the bytes and the error it reports.
    if (lzo1x_decode_exact(in, in_len, out, *out_len))
        return LzoResult::ok;
    return expand_lzo1x_library(in, in_len, out, out_len);
}

}  // namespace db0
