/*
 * Copies a run of decoded pixels to its place in the host's buffer, and at 16 bits also keeps the
 * unscaled samples.
 */
#include "command/HostRows.h"

#include <cstring>

#include "client/HostScale.h"

namespace matteforger {

bool HostRows::Place(int x, int y, int count, const std::uint8_t* from) const
{
    // Compared with width - x because x + count could overflow an int.
    if (x < 0 || y < 0 || count < 0 || y >= height || x > width || count > width - x) return false;
    // Widened before multiplying, so large pictures do not overflow int.
    const std::size_t at = (static_cast<std::size_t>(y) * width + x) * PixelBytes();
    const std::size_t bytes = static_cast<std::size_t>(count) * PixelBytes();
    if (bits == 8) {
        std::memcpy(host + at, from, bytes);
        return true;
    }
    std::memcpy(reinterpret_cast<std::uint8_t*>(original) + at, from, bytes);
    // Through memcpy: the decoder's row need not be aligned for 16 bits.
    const HostScale16& scale = SharedHostScale16();
    auto* to = reinterpret_cast<std::uint16_t*>(host + at);
    // Counts samples, two bytes each, not pixels.
    for (std::size_t i = 0; i < bytes / 2; ++i) {
        std::uint16_t v;
        std::memcpy(&v, from + 2 * i, 2);
        to[i] = scale.ToHost(v);
    }
    return true;
}

}  // namespace matteforger
