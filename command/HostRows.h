// Decoded rows into the buffer a host hands a filter: pixels interleaved,
// row after row with no padding; 8-bit samples as they are, 16-bit ones on
// the host's 0..32768 scale with the file's own samples kept beside them
// for the merge back (HostScale16::MergeBack). No library in it, so the
// fuzz target drives it as the command does.
#pragma once

#include <cstddef>
#include <cstdint>

namespace matteforger {

struct HostRows {
    int width = 0, height = 0, planes = 0, bits = 8;
    std::uint8_t* host = nullptr;       // width * height * planes samples of bits / 8 bytes
    std::uint16_t* original = nullptr;  // the same count of 16-bit samples; unused at 8 bits

    std::size_t PixelBytes() const { return static_cast<std::size_t>(planes) * (bits / 8); }

    // `count` pixels of row `y` from column `x`, as the decoder gave them
    // (native-endian 16-bit samples at 16 bits). False, with nothing
    // written, when they do not lie inside the picture.
    bool Place(int x, int y, int count, const std::uint8_t* from) const;
};

}  // namespace matteforger
