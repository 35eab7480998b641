// The kernels behind ChooseOpacityMap, for the kernel files, the chooser and
// the kernel tests: instruction sets, each set's kernels, the self-check,
// the line fitting and the scalar form of every computed kernel.
#pragma once

#include <cstdint>
#include <cstring>

#include "filter/MapKernels.h"
#include "filter/SampleArithmetic.h"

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
// cpuid once per process (MapKernelsIsa.cpp).
int ProcessorMapIsa();

// The ceiling asked for, or -1 for none: an edge, defined by the Windows
// build from MATTEFORGER_ISA and by each native program that links the
// kernels.
int IsaCeilingSetting();

// The kernel one instruction set has for these pixels, or null. A streaming
// kernel writes past the cache (for outputs much larger than it). Each set
// has kernels only where one measured faster than the narrower ones: SSE2
// for RGB, AVX2 for 8-bit gray in the 64-bit build, SSSE3 none (its
// shuffles cost more than the scalar lookups), 16-bit gray none (bound by
// its lookups whatever the stores).
PixelMap OpacityKernel(int isa, int sampleBytes, int pixelBytes, bool stream);

// The computed kernel one instruction set has for these pixels, or null:
// SSE2 and AVX2 for 8-bit gray, AVX2 for 8-bit RGB and for 16-bit gray and
// RGB lines and blends (both builds). SSSE3's RGB form measured slower than
// SSE2's lookups. `line` picks the 16-bit line form over the blend.
FitMap FittedKernel(int isa, int sampleBytes, int pixelBytes, bool stream, bool line = false);

PixelMap Sse2OpacityKernel(int sampleBytes, int pixelBytes, bool stream);
PixelMap Avx2OpacityKernel(int sampleBytes, int pixelBytes, bool stream);
FitMap Sse2FittedKernel(int sampleBytes, int pixelBytes, bool stream);
FitMap Avx2FittedKernel(int sampleBytes, int pixelBytes, bool stream, bool line);

// The self-check (MapKernelsCheck.cpp): true when `map` gives exactly the
// table's pixel for every sample value, whatever the other samples hold, at
// odd lengths and alignments, in place and apart.
bool MatchesTable(PixelMap map, const unsigned char* table, int sampleBytes, int pixelBytes);
bool FitMatchesTable(FitMap map, const MapConstants& fit, const unsigned char* table, int sampleBytes, int pixelBytes);

// Tests only: when set, every kernel the chooser considers goes through this
// first and may be swapped for another. Null in the product.
extern PixelMap (*opacityKernelSeam)(int isa, PixelMap kernel);
extern FitMap (*fittedKernelSeam)(int isa, FitMap kernel);

// Line fitting (MapKernelsFit.cpp): constants for the computed kernels from
// the colour planes' colours (on 0..1, one per plane), under which the
// kernel's arithmetic gives every entry of the table; for 8-bit, searched
// near the colours' slope. False when the table is no such line, or the
// line does not fit the arithmetic, or the opacity written differs between
// entries. For 16 bits true whenever the blend applies (every entry writes
// the same opacity), with `line` set when every plane's line fits too.
// - 8-bit (gray, or each of the three RGB planes with its own c0, c1): the
//   colour written is clamp((c0 + c1 * a) >> gray8FitShift) to 0..255.
// - 16-bit: the colour is blended from `fore` and `back` with the table's
//   own operations, in vector registers; or, when `line` is set, computed
//   as clamp((c0 + P(x)) >> gray16FitShift) to 0..32768, with x the opacity
//   (65535 minus it when `flip`), P(x) = x * (c1 >> 16) + ((x * (c1 & 65535)) >> 16).
//   Single-precision steps make many 16-bit tables no such line; the common
//   colours (black and white) always are. 16-bit RGB: a line per colour
//   plane when all three are lines, else the blend.
bool FitTable(const unsigned char* table, int sampleBytes, int pixelBytes, const double* fore, const double* back,
              MapConstants* fit);
const int gray8FitShift = 21;
const int gray16FitShift = 14;

// ---- The scalar form of each computed kernel, for heads and tails -------------

inline std::uint8_t ClampByte(std::int32_t v) { return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// The 8-bit line of one plane.
inline std::uint8_t ByteLine(const MapConstants& k, int plane, std::int32_t a)
{
    return ClampByte((k.c0[plane] + k.c1[plane] * a) >> gray8FitShift);
}

inline void FitGray8Pixel(const MapConstants& k, const unsigned char* in, unsigned char* out)
{
    out[0] = ByteLine(k, 0, in[1]);
    out[1] = static_cast<unsigned char>(k.full);
}

inline void FitRgb8Pixel(const MapConstants& k, const unsigned char* in, unsigned char* out)
{
    const std::int32_t a = in[3];
    for (int c = 0; c < 3; ++c) out[c] = ByteLine(k, c, a);
    out[3] = static_cast<unsigned char>(k.full);
}

// The 16-bit multipliers (c1 & 127, c1 >> 7) of an 8-bit line, as one
// 32-bit lane for a multiply-add with the words (a, a << 7).
inline std::uint32_t RgbLinePair(std::int32_t c1)
{
    return (static_cast<std::uint32_t>(c1 >> 7) << 16) | static_cast<std::uint32_t>(c1 & 127);
}

// The 16-bit line of one plane for the opacity s.
inline std::uint16_t WordLine(const MapConstants& k, int plane, std::uint32_t s)
{
    const std::uint32_t x = k.flip[plane] ? 65535u - s : s;
    const std::uint32_t c1 = static_cast<std::uint32_t>(k.c1[plane]);
    const std::int32_t p = static_cast<std::int32_t>(x * (c1 >> 16) + ((x * (c1 & 65535u)) >> 16));
    const std::int32_t v = (k.c0[plane] + p) >> gray16FitShift;
    return static_cast<std::uint16_t>(v < 0 ? 0 : (v > 32768 ? 32768 : v));
}

// Each 16-bit pixel form: the colour planes from the opacity by `colour`.
template <int planes, typename Colour>
inline void Word16Pixel(const MapConstants& k, const unsigned char* in, unsigned char* out, Colour colour)
{
    std::uint16_t s[planes + 1];
    std::memcpy(s, in, sizeof s);
    for (int c = 0; c < planes; ++c) s[c] = colour(k, c, s[planes]);
    s[planes] = static_cast<std::uint16_t>(k.full);
    std::memcpy(out, s, sizeof s);
}

// The 16-bit blend of one plane, exactly as the table has it.
inline std::uint16_t WordBlend(const MapConstants& k, int plane, std::uint32_t s)
{
    return static_cast<std::uint16_t>(StoreSample(Blend(LoadSample(s, 2), k.fore[plane], k.back[plane]), 2));
}

inline void LineGray16Pixel(const MapConstants& k, const unsigned char* in, unsigned char* out)
{
    Word16Pixel<1>(k, in, out, WordLine);
}
inline void LineRgb16Pixel(const MapConstants& k, const unsigned char* in, unsigned char* out)
{
    Word16Pixel<3>(k, in, out, WordLine);
}
inline void BlendGray16Pixel(const MapConstants& k, const unsigned char* in, unsigned char* out)
{
    Word16Pixel<1>(k, in, out, WordBlend);
}
inline void BlendRgb16Pixel(const MapConstants& k, const unsigned char* in, unsigned char* out)
{
    Word16Pixel<3>(k, in, out, WordBlend);
}
