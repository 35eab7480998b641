// The transparency-to-mask pass: portable, no Windows call.
#pragma once

#include <cstddef>

#include "entry/Globals.h"

// Converts workRect of the host's delivered pixels into the foreground to
// background mix weighted by opacity. Reports a cancel (userCanceledErr),
// missing buffers (filterBadParameters) or no memory (memFullErr) through
// resultPtr; outData is written only after the last cancel check passed.
void ConvertTransparencyToMask(PluginGlobals* globals, bool showProgress);

// Where the pass gets its one work block (the output tables, and a staged
// copy of the output when inData and outData overlap). The C heap unless a
// test puts a failing or counting pair in its place.
struct ConversionMemory {
    void* (*allocate)(std::size_t bytes);
    void (*release)(void* block);
};
extern ConversionMemory conversionMemory;
