// The map by opacity, as the conversion calls it: every output pixel is the
// run's table entry that the input pixel's last sample picks. The table stays
// the definition of every output value; a vector kernel is used only after it
// has reproduced the table for every possible sample value. Portable: no
// Windows call. The kernels themselves: MapKernelsInternal.h.
#pragma once

#include <cstdint>

// Pictures of this many pixels and more are mapped with streaming stores:
// their output is far larger than the cache and is not read back.
const long long streamingPixels = 2LL << 20;

// Maps `count` pixels by looking each up in the table. Input and output are
// either the same memory or apart.
using PixelMap = void (*)(const unsigned char* table, const unsigned char* in, unsigned char* out, std::int32_t count);

// What a computed kernel needs instead of the table: constants fitted to it
// (a line in the opacity per colour plane), or the colours to blend as the
// table did; the opacity sample every entry writes.
struct MapConstants {
    std::int32_t c0[3] = {0, 0, 0}, c1[3] = {0, 0, 0};  // per colour plane
    double fore[3] = {0, 0, 0}, back[3] = {0, 0, 0};    // per colour plane
    std::uint32_t full = 0;
    bool line = false, flip[3] = {false, false, false};
    // The 16-bit blend's own line, from the colours (as c0, c1, flip):
    // `guarded` when there is one.
    std::int32_t g0[3] = {0, 0, 0}, g1[3] = {0, 0, 0};
    bool gflip[3] = {false, false, false}, guarded = false;
};
using FitMap = void (*)(const MapConstants& fit, const unsigned char* in, unsigned char* out, std::int32_t count);

struct ChosenMap {
    PixelMap map = nullptr;   // null: the table kernel (unless `fitted`)
    int isa = 0;              // the instruction set of the kernel chosen, 0 (the table) for none
    FitMap fitted = nullptr;  // a computed kernel, taken over `map`
    MapConstants fit;

    bool Found() const { return map != nullptr || fitted != nullptr; }
    void Map(const unsigned char* table, const unsigned char* in, unsigned char* out, std::int32_t count) const
    {
        if (fitted != nullptr) fitted(fit, in, out, count);
        else map(table, in, out, count);
    }
};

// The highest instruction set the map may use: the processor's, unless the
// Windows edge's MATTEFORGER_ISA (for the benchmark and the tests) caps it.
int MapIsaCeiling();

// The kernel of the highest instruction set up to `ceiling` (and what the
// processor has) that has one and reproduces this run's table (pixels of
// `pixelBytes` bytes, samples of `sampleBytes`): a computed one first when
// the colour planes' colours (on 0..1, one per plane; null: none known) give
// constants that fit, then the lookups.
ChosenMap ChooseOpacityMap(const unsigned char* table, int sampleBytes, int pixelBytes, int ceiling, bool stream,
                           const double* fore, const double* back);
