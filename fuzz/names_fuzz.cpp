// Record names read in a code page, on arbitrary bytes: the first byte picks
// the code page, the rest (up to a zero byte, which no name holds) is the
// name. A name that passes the check must give folders and a file that
// can't leave the output folder, whatever it converts to; a name that
// converts must be written back as exactly its bytes; one that does not is
// its bytes, split at every backslash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "format/archive_format.h"
#include "format/record_name.h"
#include "fuzz/fuzz_check.h"

namespace {

using db0::fuzz::require;

bool safe(std::string_view c)
{
    return !c.empty() && c != "." && c != ".." && c.find('/') == std::string_view::npos &&
           c.find(':') == std::string_view::npos && c.find('\\') == std::string_view::npos &&
           c.find('\0') == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const auto cp = db0::Codepage(data[0] % db0::CODEPAGE_NAMES.size());
    std::string_view name(reinterpret_cast<const char*>(data + 1), size - 1);
    name = name.substr(0, name.find('\0'));

    // One decoder and encoder per code page for the whole run, as a thread
    // of the extractor keeps them.
    static std::vector<db0::NameDecoder> decoders;
    static std::vector<db0::NameEncoder> encoders;
    if (decoders.empty())
        for (size_t i = 0; i < db0::CODEPAGE_NAMES.size(); ++i) {
            decoders.emplace_back(db0::Codepage(i));
            encoders.emplace_back(db0::Codepage(i));
        }
    db0::NameDecoder& decoder = decoders[size_t(cp)];

    db0::RecordPath path;
    const db0::NameReading reading = db0::read_name(decoder, name, path);
    if (reading.verdict == db0::NameVerdict::ok) {
        for (std::string_view f : path.folders)
            require(safe(f), "a passed name gave an unsafe folder");
        require(path.file.empty() || safe(path.file), "a passed name gave an unsafe file name");
    }

    const db0::NameDecoder::Decoded d = decoder.decode(name);
    require(d.converted == (cp != db0::Codepage::bytes && d.fallback == nullptr), "converted and fallback disagree");
    if (!d.converted) {
        std::vector<std::string_view> split;
        db0::split_components(db0::Codepage::bytes, name, split);
        require(std::vector<std::string_view>(d.components.begin(), d.components.end()) == split,
                "a name that does not convert is not its bytes split at every backslash");
        return 0;
    }
    const std::vector<std::string> parts(d.components.begin(), d.components.end());
    for (const std::string& p : parts)
        require(db0::is_utf8(p), "a converted component is not UTF-8");
    std::string back;
    const db0::NameEncoder::Encoded e = encoders[size_t(cp)].encode(parts, false, back);
    require(!e.as_bytes, "a converted name was not written back converted");
    require(back == name, "a converted name was written back as other bytes");
    return 0;
}
