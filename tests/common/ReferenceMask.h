// An independent statement of what the mask conversion writes for one
// sample: single-precision planes, double-precision blend, +0.5 then
// truncation, clamps at 0 and full scale. Tests compare the plug-in to it.
#pragma once

#include <algorithm>
#include <cstdint>

namespace reference {

struct Colour {
    std::uint16_t red, green, blue;
};

inline bool IsSixteenBit(int mode) { return mode == 10 || mode == 11; }

// `pixel` holds the pixel's input samples; `delivered` is what the output
// buffer held for this sample before the run (planes 8 and up keep it).
inline unsigned ExpectedSample(int mode, int planes, int plane, const unsigned* pixel, unsigned delivered,
                               Colour fore, Colour back, bool fireworks)
{
    if (plane >= 8) return delivered;
    const double full = IsSixteenBit(mode) ? 32768.0 : 255.0;
    const double toUnit = IsSixteenBit(mode) ? 1.0 / 32768.0 : 1.0 / 255.0;
    const double colourScale = fireworks ? 1.0 / 255.0 : 1.0 / 65535.0;
    auto load = [&](unsigned s) { return static_cast<float>(s * toUnit); };
    auto store = [&](float v) {
        const double t = static_cast<double>(v) * full + 0.5;
        if (t < 0.0) return 0u;
        return static_cast<unsigned>(std::min(t, full));
    };

    const bool gray = mode == 1 || mode == 10;
    const bool rgb = mode == 3 || mode == 11;
    int colourPlanes = gray ? 1 : (rgb ? 3 : 0);
    if (colourPlanes > std::min(planes, 8)) colourPlanes = 0;  // too few planes: left alone
    const int alpha = colourPlanes == 0 ? -1 : (gray && planes == 2) ? 1 : (rgb && planes == 4) ? 3 : -1;

    if (plane == alpha) return store(1.0f);
    if (plane < colourPlanes) {
        const float a = alpha >= 0 ? load(pixel[alpha]) : 1.0f;
        const std::uint16_t f[3] = {fore.red, fore.green, fore.blue};
        const std::uint16_t b[3] = {back.red, back.green, back.blue};
        const double mixed = (1.0 - a) * (f[plane] * colourScale) + a * (b[plane] * colourScale);
        return store(static_cast<float>(mixed));
    }
    return store(load(pixel[plane]));
}

}  // namespace reference
