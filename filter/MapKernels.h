// Vector forms of the map by opacity: one output pixel looked up per input
// pixel by its last sample. The run's table stays the definition of every
// output value; a vector kernel is used only after it has reproduced the
// table for every possible sample value. Portable: no Windows call.
#pragma once

#include <cstdint>
#include <cstring>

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

// A computed map instead of a lookup, for pixels of one colour sample and
// the opacity sample a; the opacity written is `full`.
// - 8-bit (gray, or each of the three RGB planes with its own c0, c1): the
//   colour written is clamp((c0 + c1 * a) >> gray8FitShift) to
//   0..255. The table's colours are (nearly) linear in the opacity, so such
//   constants often reproduce every entry exactly; FitTable finds them and
//   says when none do.
// - 16-bit: the colour is blended from `fore` and `back` with the table's
//   own operations, in vector registers; or, when `line` is set, computed
//   as clamp((c0 + P(x)) >> gray16FitShift) to 0..32768, with x the opacity
//   (65535 minus it when `flip`), P(x) = x * (c1 >> 16) + ((x * (c1 & 65535)) >> 16).
//   Single-precision steps make many 16-bit tables no such line; the common
//   colours (black and white) always are. 16-bit RGB: a line per colour
//   plane when all three are lines (no blend).
struct MapConstants {
    std::int32_t c0[3] = {0, 0, 0}, c1[3] = {0, 0, 0};  // per colour plane
    double fore = 0, back = 0;
    std::uint32_t full = 0;  // the opacity sample every entry writes
    bool line = false, flip[3] = {false, false, false};
};
const int gray8FitShift = 21;
const int gray16FitShift = 14;

using FitMap = void (*)(const MapConstants& fit, const unsigned char* in, unsigned char* out, std::int32_t count);

// The computed kernel one instruction set has for these pixels, or null:
// SSE2 and AVX2 for 8-bit gray, AVX2 for 8-bit RGB, 16-bit gray and 16-bit
// RGB lines (both builds). SSSE3's RGB form measured slower than SSE2's
// lookups.
// `line` picks the 16-bit line form over the blend.
FitMap FittedKernel(int isa, int sampleBytes, int pixelBytes, bool stream, bool line = false);

// Constants for the computed kernels from the run's colours (the colour
// plane's foreground and background on 0..1), under which the kernel's
// arithmetic gives every entry of the table: for 8-bit, searched near the
// colours' slope. False when the table is no such line, or the line does not
// fit the arithmetic, or the opacity written differs between entries.
bool FitTable(const unsigned char* table, int sampleBytes, int pixelBytes, double fore, double back,
              MapConstants* fit);
// The same for the colour planes' colours, one per plane (RGB: a line for each).
bool FitTable(const unsigned char* table, int sampleBytes, int pixelBytes, const double* fore, const double* back,
              MapConstants* fit);

// MatchesTable for a computed kernel and its constants.
bool FitMatchesTable(FitMap map, const MapConstants& fit, const unsigned char* table, int sampleBytes, int pixelBytes);

struct ChosenMap {
    PixelMap map;  // null: the table kernel (unless `fitted`)
    int isa;       // the instruction set of the kernel chosen, mapIsaTable for none
    FitMap fitted = nullptr;  // a computed kernel, taken over `map`
    MapConstants fit;
};
// The kernel of the highest instruction set up to `ceiling` (and what the
// processor has) that has one and passes MatchesTable for this run's table:
// a computed one first when the colours (NaN for none known) give constants
// that fit, then the lookups.
ChosenMap ChooseOpacityMap(const unsigned char* table, int sampleBytes, int pixelBytes, int ceiling, bool stream,
                           double fore = __builtin_nan(""), double back = __builtin_nan(""));
// The same with the colour planes' colours, one per plane (null: none known).
ChosenMap ChooseOpacityMap(const unsigned char* table, int sampleBytes, int pixelBytes, int ceiling, bool stream,
                           const double* fore, const double* back);

// Tests only: when set, every kernel the chooser considers goes through this
// first and may be swapped for another. Null in the product.
extern PixelMap (*opacityKernelSeam)(int isa, PixelMap kernel);
extern FitMap (*fittedKernelSeam)(int isa, FitMap kernel);

// Each instruction set's own kernels, in a translation unit of its own.
PixelMap Sse2OpacityKernel(int sampleBytes, int pixelBytes, bool stream);
PixelMap Avx2OpacityKernel(int sampleBytes, int pixelBytes, bool stream);
FitMap Sse2FittedKernel(int sampleBytes, int pixelBytes, bool stream);
FitMap Avx2FittedKernel(int sampleBytes, int pixelBytes, bool stream, bool line);
// The fitted arithmetic for one 8-bit gray pixel, shared by every width.
inline void FitGray8Pixel(const MapConstants& fit, const unsigned char* in, unsigned char* out)
{
    const std::int32_t v = (fit.c0[0] + fit.c1[0] * static_cast<std::int32_t>(in[1])) >> gray8FitShift;
    out[0] = static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v));
    out[1] = static_cast<unsigned char>(fit.full);
}
// The 16-bit multipliers (c1 & 127, c1 >> 7) of an 8-bit line, as one
// 32-bit lane for a multiply-add with the words (a, a << 7).
inline std::uint32_t RgbLinePair(std::int32_t c1)
{
    return (static_cast<std::uint32_t>(c1 >> 7) << 16) | static_cast<std::uint32_t>(c1 & 127);
}
// The fitted arithmetic for one 8-bit RGB pixel.
inline void FitRgb8Pixel(const MapConstants& fit, const unsigned char* in, unsigned char* out)
{
    const std::int32_t a = in[3];
    for (int c = 0; c < 3; ++c) {
        const std::int32_t v = (fit.c0[c] + fit.c1[c] * a) >> gray8FitShift;
        out[c] = static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
    out[3] = static_cast<unsigned char>(fit.full);
}
// The 16-bit line form for one pixel.
inline void LineGray16Pixel(const MapConstants& k, const unsigned char* in, unsigned char* out)
{
    std::uint16_t s[2];
    std::memcpy(s, in, sizeof s);
    const std::uint32_t x = k.flip[0] ? 65535u - s[1] : s[1];
    const std::uint32_t c1 = static_cast<std::uint32_t>(k.c1[0]);
    const std::int32_t p = static_cast<std::int32_t>(x * (c1 >> 16) + ((x * (c1 & 65535u)) >> 16));
    const std::int32_t v = (k.c0[0] + p) >> gray16FitShift;
    s[0] = static_cast<std::uint16_t>(v < 0 ? 0 : (v > 32768 ? 32768 : v));
    s[1] = static_cast<std::uint16_t>(k.full);
    std::memcpy(out, s, sizeof s);
}
// The 16-bit RGB lines for one pixel.
inline void LineRgb16Pixel(const MapConstants& k, const unsigned char* in, unsigned char* out)
{
    std::uint16_t s[4];
    std::memcpy(s, in, sizeof s);
    for (int c = 0; c < 3; ++c) {
        const std::uint32_t x = k.flip[c] ? 65535u - s[3] : s[3];
        const std::uint32_t c1 = static_cast<std::uint32_t>(k.c1[c]);
        const std::int32_t p = static_cast<std::int32_t>(x * (c1 >> 16) + ((x * (c1 & 65535u)) >> 16));
        const std::int32_t v = (k.c0[c] + p) >> gray16FitShift;
        s[c] = static_cast<std::uint16_t>(v < 0 ? 0 : (v > 32768 ? 32768 : v));
    }
    s[3] = static_cast<std::uint16_t>(k.full);
    std::memcpy(out, s, sizeof s);
}
// The 16-bit gray pixel as the table has it, for the kernels' heads and tails.
inline void BlendGray16Pixel(const MapConstants& k, const unsigned char* in, unsigned char* out)
{
    std::uint16_t s[2];
    std::memcpy(s, in, sizeof s);
    const float a = static_cast<float>(s[1] * (1.0 / 32768.0));
    const float v = static_cast<float>((1.0 - a) * k.fore + a * k.back);
    double t = static_cast<double>(v) * 32768.0 + 0.5;
    t = t < 0.0 ? 0.0 : (t > 32768.0 ? 32768.0 : t);
    s[0] = static_cast<std::uint16_t>(static_cast<std::int32_t>(t));
    s[1] = static_cast<std::uint16_t>(k.full);
    std::memcpy(out, s, sizeof s);
}
