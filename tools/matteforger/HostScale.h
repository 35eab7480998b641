// 16-bit samples between a PNG file (0..65535) and the host scale the
// filter works on (0..32768, 32768 full). Both directions round to the
// nearest value, ties upward, so every host value survives the trip out to
// the file and back unchanged; 0 and full scale map to each other exactly.
// The way in keeps 32769 of the file's 65536 levels.
#pragma once

#include <cstdint>

namespace mfapply {

constexpr unsigned hostFull16 = 32768;
constexpr unsigned fileFull16 = 65535;

// round(v * 32768 / 65535); never a tie, since 65535 is odd.
constexpr unsigned FileToHost16(unsigned v)
{
    return static_cast<unsigned>((std::uint64_t{v} * 2 * hostFull16 + fileFull16) / (2 * std::uint64_t{fileFull16}));
}

// round(h * 65535 / 32768), ties upward; above full scale counts as full.
constexpr unsigned HostToFile16(unsigned h)
{
    if (h > hostFull16) h = hostFull16;
    return static_cast<unsigned>((std::uint64_t{h} * fileFull16 + hostFull16 / 2) / hostFull16);
}

}  // namespace mfapply
