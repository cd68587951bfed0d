#include "quantise.h"

#include <unordered_map>

namespace host {

// Exact palette when the picture has few enough colours. The reduction of richer pictures
// is being written; until then they keep their first colours.
Quantised quantise(std::span<const uint8_t> argb, uint32_t max_colours, bool key_transparent)
{
    Quantised result;
    const size_t pixels = argb.size() / 4;
    result.indices = Bytes(pixels);
    std::unordered_map<uint32_t, uint8_t> seen;
    for (size_t i = 0; i < pixels; i++) {
        const uint8_t* p = argb.data() + 4 * i;
        if (key_transparent && p[0] == 0) {
            result.indices.data()[i] = 0xFF;
            continue;
        }
        uint32_t key = uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
        auto found = seen.find(key);
        if (found == seen.end()) {
            if (result.palette.size() == max_colours) {
                result.indices.data()[i] = 0;
                continue;
            }
            found = seen.emplace(key, static_cast<uint8_t>(result.palette.size())).first;
            result.palette.push_back(Rgb{p[1], p[2], p[3]});
        }
        result.indices.data()[i] = found->second;
    }
    if (key_transparent)
        for (size_t i = 0; i < pixels; i++)
            if (argb[4 * i] == 0)
                result.indices.data()[i] = static_cast<uint8_t>(result.palette.size());
    return result;
}

}  // namespace host
