// The host's foreground and background colours as the conversion blends
// them: each component on a 0..1 scale.
#pragma once

#include "base/HostKind.h"
#include "hostapi/HostInterface.h"

struct HostColours {
    double fore[3];  // red, green, blue
    double back[3];
};

// True when the record shows colours on 0..255: for both colours, every
// component of foreground/background is at most 255 and equals byte 0, 1
// or 2 of foreColor/backColor. The same rule holds in gray modes: the
// hosts that fill the components on 0..255 put the red, green and blue
// bytes in foreColor/backColor whatever the mode, while a host that puts
// a gray value in byte 0 fills the components on 0..65535, which only
// black (where the scales agree) can pass. Byte 3 is not looked at.
bool ColoursOnByteScale(const host::FilterRecord& fr);

// Hosts fill the 16-bit colour fields on 0..65535; Fireworks, and hosts
// whose record passes ColoursOnByteScale, fill them on 0..255. Every rule
// about which scale a host uses belongs here.
HostColours NormaliseHostColours(const host::FilterRecord& fr, HostKind kind);
