// 16-bit samples between a picture file (0..65535) and the host scale the
// filter works on (0..32768, 32768 full). Both directions round to the
// nearest value, ties upward, so every host value survives the trip out to
// the file and back unchanged; 0 and full scale map to each other exactly.
// The way in keeps 32769 of the file's 65536 levels.
#pragma once

#include <cstddef>
#include <cmath>
#include <cstdint>

namespace matteforger {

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

}  // namespace matteforger

namespace matteforger {

// Both directions as tables, built once: a 4096 x 4096 RGBA picture has 67
// million samples, too many for a division each.
class HostScale16 {
public:
    HostScale16()
    {
        for (unsigned v = 0; v <= fileFull16; ++v) toHost_[v] = static_cast<std::uint16_t>(FileToHost16(v));
        for (unsigned h = 0; h <= hostFull16; ++h) toFile_[h] = static_cast<std::uint16_t>(HostToFile16(h));
    }
    std::uint16_t ToHost(std::uint16_t v) const { return toHost_[v]; }
    std::uint16_t ToFile(std::uint16_t h) const { return toFile_[h > hostFull16 ? hostFull16 : h]; }

    // After a run: a sample the plug-in left at the value it was given keeps
    // its file value bit for bit; one it changed comes back from the host
    // scale. `file` holds the picture as read and receives the result. The
    // ends need no rule of their own here: only file 0 and 65535 are host 0
    // and full scale, so a sample the plug-in made fully opaque (or fully
    // transparent) is 65535 (or 0), whether it changed or not.
    void MergeBack(const std::uint16_t* host, std::uint16_t* file, std::size_t count) const
    {
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint16_t h = host[i], f = file[i];
            if (h != toHost_[f]) file[i] = ToFile(h);
        }
    }

    // The same for `pixels` pixels of `planes` samples, transparency last,
    // saying in the same pass whether every pixel came out opaque (65535).
    bool MergeBackOpaque(const std::uint16_t* host, std::uint16_t* file, std::size_t pixels, int planes) const
    {
        bool opaque = true;
        const std::size_t n = static_cast<std::size_t>(planes);
        for (std::size_t p = 0; p < pixels; ++p, host += n, file += n) {
            MergeBack(host, file, n);
            opaque &= file[n - 1] == fileFull16;
        }
        return opaque;
    }

private:
    std::uint16_t toHost_[fileFull16 + 1];
    std::uint16_t toFile_[hostFull16 + 1];
};

// True when each of `pixels` 8-bit pixels of `planes` samples has its last
// (its transparency) at 255.
inline bool Opaque8(const std::uint8_t* samples, std::size_t pixels, int planes)
{
    const std::size_t n = static_cast<std::size_t>(planes);
    unsigned char all = 0xFF;
    for (std::size_t p = 0; p < pixels; ++p) all &= samples[p * n + n - 1];
    return all == 0xFF;
}

// The process's one pair of tables, built on first use (reading and merging
// back share it).
inline const HostScale16& SharedHostScale16()
{
    static const auto* scale = new HostScale16();
    return *scale;
}

}  // namespace matteforger

namespace matteforger {

// Floating-point samples (0..1, as GIMP keeps them) on the host's 16 bits:
// round(v * 32768), ties upward, clamped to 0..32768 (NaN counts as 0).
inline std::uint16_t FloatToHost16(float v)
{
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return static_cast<std::uint16_t>(hostFull16);
    return static_cast<std::uint16_t>(std::floor(static_cast<double>(v) * hostFull16 + 0.5));
}

// After a run, for the samples of the filter rectangle (those outside it
// are not merged: they stay as they are). As MergeBack, a sample the plug-in
// left at the value it was given keeps its float bit for bit, and one it
// changed becomes h / 32768, which a float holds exactly. The ends are the
// exception: floats from 32767.5 / 32768 up (65534 / 65535 among them) are
// full scale on the host and from just above 0 down are 0, so a sample at
// either end would keep a value that is not quite opaque (or transparent)
// where the plug-in made it so; there it is written as 1 or 0 exactly.
inline void MergeBackFloat(const std::uint16_t* host, float* samples, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint16_t h = host[i];
        if (h != FloatToHost16(samples[i]) || h == 0 || h >= hostFull16)
            samples[i] = static_cast<float>(h > hostFull16 ? hostFull16 : h) / static_cast<float>(hostFull16);
    }
}

}  // namespace matteforger
