// On which scale the host put its foreground and background colours.
#pragma once

#include "entry/Globals.h"

// True when the record shows colours on 0..255: for both colours, every
// component of foreground/background is at most 255 and equals byte 0, 1
// or 2 of foreColor/backColor. The same rule holds in gray modes: the
// hosts that fill the components on 0..255 put the red, green and blue
// bytes in foreColor/backColor whatever the mode, while a host that puts
// a gray value in byte 0 fills the components on 0..65535, which only
// black (where the scales agree) can pass. Byte 3 is not looked at.
bool ColoursOnByteScale(const host::FilterRecord& fr);

// The factor that brings a colour component of `fr` to 0..1: 1/255 under
// Fireworks or when the record shows the byte scale, else 1/65535.
double ColourFactor(const host::FilterRecord& fr, HostKind kind);
