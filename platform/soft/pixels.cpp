/*
 * Mixes one colour over another, channel by channel, for an alpha from 0 to 255.
 */
#include "pixels.h"

namespace pl::soft {

std::uint32_t Blend(std::uint32_t under, TColor over, unsigned alpha) {
    std::uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        unsigned u = (under >> shift) & 0xFF, o = (over >> shift) & 0xFF;
        // Adding 127 rounds to nearest: 255 over 0 at alpha 128 gives 128.
        out |= ((o * alpha + u * (255 - alpha) + 127) / 255) << shift;
    }
    return out;
}

} // namespace pl::soft
