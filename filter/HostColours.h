// The host's foreground and background colours as the conversion blends
// them: each component on a 0..1 scale.
#pragma once

#include "base/HostKind.h"
#include "hostapi/HostInterface.h"

struct HostColours {
    double fore[3];  // red, green, blue
    double back[3];
};

// Hosts fill the 16-bit colour fields on 0..65535; Fireworks fills them on
// 0..255. Every rule about which scale a host uses belongs here.
HostColours NormaliseHostColours(const host::RGBColor& foreground, const host::RGBColor& background,
                                 HostKind kind);
