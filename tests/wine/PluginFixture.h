// The built plug-in, loaded once per test program the way a host loads it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/common/ReferenceMask.h"
#include "hostkit/HostKit.h"
#include "hostkit/PluginWin32.h"

// MF_PLUGIN overrides the path fixed at build time; a variable that is set but empty counts as not
// set.
inline std::string PluginPath()
{
    const char* env = std::getenv("MF_PLUGIN");
    return env && *env ? env : MF_PLUGIN_PATH;
}

// Loads on the first call and keeps the module until the program ends. A failed load aborts the
// whole program, because callers go straight on to Entry() and have no way to handle a plug-in
// that is not there.
inline hostkit::Plugin& ThePlugin()
{
    static hostkit::Plugin plugin;
    if (!plugin.Loaded()) {
        std::string error;
        if (!plugin.Load(PluginPath(), "PluginMain", &error)) {
            ADD_FAILURE() << error;
            std::abort();
        }
    }
    return plugin;
}

// An image whose last plane runs through transparency values.
inline hostkit::Image GradientImage(int width, int height, int planes, int bps)
{
    hostkit::Image image(width, height, planes, bps);
    // The last plane takes values from 0 to `full` inclusive, the others stop at full - 1. In an
    // 8-bit image pixel (7, 0) has 259 % 256 = 3 in the last plane.
    const unsigned full = bps == 1 ? 255 : 32768;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int l = 0; l < planes; ++l)
                image.SetSample(x, y, l, l == planes - 1 ? (x * 37 + y * 11) % (full + 1) : (x * 13 + l * 7 + y) % full);
    return image;
}

// Samples of `result` that differ from the reference conversion of
// `original`: inside `rect` the mask, outside it the original samples. The
// first `report` differences are reported as failures.
inline int ReferenceMismatches(const hostkit::Image& original, const hostkit::Image& result,
                               const hostkit::HostOptions& options, const host::Rect& rect, bool fireworksScale,
                               int report = 5)
{
    const reference::Colour f = {options.foreground.red, options.foreground.green, options.foreground.blue};
    const reference::Colour b = {options.background.red, options.background.green, options.background.blue};
    std::vector<unsigned> pixel(original.planes);
    int mismatches = 0;
    for (int y = 0; y < original.height; ++y)
        for (int x = 0; x < original.width; ++x) {
            // Bottom and right are exclusive, so an empty or inverted rectangle has no pixel
            // inside and the whole image must equal the original.
            const bool inside = y >= rect.top && y < rect.bottom && x >= rect.left && x < rect.right;
            // The whole pixel is gathered first, because the expected value of one plane is worked
            // out from all of them.
            for (int l = 0; l < original.planes; ++l) pixel[l] = original.Sample(x, y, l);
            for (int l = 0; l < original.planes; ++l) {
                const unsigned want = inside ? reference::ExpectedSample(options.imageMode, original.planes, l,
                                                                         pixel.data(), pixel[l], f, b, fireworksScale)
                                             : pixel[l];
                const unsigned got = result.Sample(x, y, l);
                // The count goes up only on a difference and continues past `report`, so the
                // return value is the full total.
                if (got != want && ++mismatches <= report)
                    ADD_FAILURE() << "pixel " << x << "," << y << " plane " << l << ": got " << got << ", want "
                                  << want;
            }
        }
    return mismatches;
}
