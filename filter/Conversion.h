// The transparency-to-mask pass: portable, no Windows call.
#pragma once

#include <cstddef>

#include "entry/Globals.h"

// Converts workRect of the host's delivered pixels into the foreground to
// background mix weighted by opacity. Reports a cancel (userCanceledErr),
// missing buffers (filterBadParameters) or no memory (memFullErr) through
// resultPtr; outData is written only after the last cancel check passed.
void ConvertTransparencyToMask(PluginGlobals* globals, bool showProgress);

// Where the pass gets its one work block (the output tables and the staged
// output samples). The C heap unless a test puts a failing or counting pair
// in its place.
struct ConversionMemory {
    void* (*allocate)(std::size_t bytes);
    void (*release)(void* block);
};
extern ConversionMemory conversionMemory;

// Bytes of work memory a pass over `pixels` pixels asks for, or 0 when that
// does not fit in a size_t. Tables for the output samples come first, then
// one staged copy of every output sample.
std::size_t ConversionWorkBytes(host::int16 imageMode, int planes, unsigned long long pixels);

// Copies the staged output samples (planeCount per pixel, rows back to back)
// into outData, leaving samples of planes planeCount and up as they are.
void StorePlanes(PluginGlobals* globals, int bytesPerSample, int planeCount, const unsigned char* staged);
