// The transparency-to-mask pass: portable, no Windows call.
#pragma once

#include "entry/Globals.h"

// Converts workRect of the host's delivered pixels into the foreground to
// background mix weighted by opacity. Reports a cancel (userCanceledErr),
// missing buffers (filterBadParameters) or no memory (memFullErr) through
// resultPtr; outData is written only after the last cancel check passed.
void ConvertTransparencyToMask(PluginGlobals* globals, bool showProgress);
