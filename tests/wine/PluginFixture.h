// The built plug-in, loaded once per test program the way a host loads it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tools/hostkit/HostKit.h"

inline std::string PluginPath()
{
    const char* env = std::getenv("MF_PLUGIN");
    return env && *env ? env : MF_PLUGIN_PATH;
}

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
    const unsigned full = bps == 1 ? 255 : 32768;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int l = 0; l < planes; ++l)
                image.SetSample(x, y, l, l == planes - 1 ? (x * 37 + y * 11) % (full + 1) : (x * 13 + l * 7 + y) % full);
    return image;
}
