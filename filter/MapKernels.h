// Vector forms of the map by opacity: one output pixel looked up per input
// pixel by its last sample. The run's table stays the definition of every
// output value; a vector kernel is used only after it has reproduced the
// table for every possible sample value. Portable: no Windows call.
#pragma once

#include <cstdint>

// Instruction sets, in the order a processor offers them.
enum MapIsa : int {
    mapIsaTable = 0,  // the plain table kernel, no vector code
    mapIsaSse2 = 1,
    mapIsaSsse3 = 2,
    mapIsaAvx2 = 3,
    mapIsaCount = 4,
};

const char* MapIsaName(int isa);
// The name's instruction set, or -1 for a name that is none of them.
int MapIsaByName(const char* name);

// The best instruction set this processor and its system offer, found with
// cpuid once per process.
int ProcessorMapIsa();

// The highest instruction set the map may use: the Windows edge reads it
// from MATTEFORGER_ISA (for the benchmark and the tests); null, as natively
// unless a test sets it: the processor's set.
extern int (*isaCeilingSetting)();
int MapIsaCeiling();

// Pictures of this many pixels and more are mapped with streaming stores:
// their output is far larger than the cache and is not read back.
const long long streamingPixels = 2LL << 20;

// Maps `count` pixels of `pixelBytes` bytes each: every output pixel is the
// table entry that the input pixel's last sample picks. Input and output
// are either the same memory or apart.
using PixelMap = void (*)(const unsigned char* table, const unsigned char* in, unsigned char* out,
                          std::int32_t count);

// The kernel one instruction set has for these pixels, or null. A streaming
// kernel writes past the cache (for outputs much larger than it). Each set
// has kernels only where one measured faster than the narrower ones: SSE2
// for RGB, AVX2 for 8-bit gray in the 64-bit build, SSSE3 none (its
// shuffles cost more than the scalar lookups), 16-bit gray none (bound by
// its lookups whatever the stores).
PixelMap OpacityKernel(int isa, int sampleBytes, int pixelBytes, bool stream);

// True when `map` gives exactly the table's pixel for every sample value,
// whatever the other samples hold, at odd lengths and alignments.
bool MatchesTable(PixelMap map, const unsigned char* table, int sampleBytes, int pixelBytes);

struct ChosenMap {
    PixelMap map;  // null: the table kernel
    int isa;       // the instruction set of `map`, mapIsaTable for none
};
// The kernel of the highest instruction set up to `ceiling` (and what the
// processor has) that has one and passes MatchesTable for this run's table.
ChosenMap ChooseOpacityMap(const unsigned char* table, int sampleBytes, int pixelBytes, int ceiling, bool stream);

// Tests only: when set, every kernel the chooser considers goes through this
// first and may be swapped for another. Null in the product.
extern PixelMap (*opacityKernelSeam)(int isa, PixelMap kernel);

// Each instruction set's own kernels, in a translation unit of its own.
PixelMap Sse2OpacityKernel(int sampleBytes, int pixelBytes, bool stream);
PixelMap Avx2OpacityKernel(int sampleBytes, int pixelBytes, bool stream);
