#include "filter/MapKernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

PixelMap (*opacityKernelSeam)(int isa, PixelMap kernel) = nullptr;
FitMap (*fittedKernelSeam)(int isa, FitMap kernel) = nullptr;

namespace {

const char* const isaNames[mapIsaCount] = {"table", "sse2", "ssse3", "avx2"};

#if defined(__i386__) || defined(__x86_64__)
int FindProcessorIsa()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return mapIsaTable;
    if ((d & bit_SSE2) == 0) return mapIsaTable;
    int isa = mapIsaSse2;
    if ((c & bit_SSSE3) == 0) return isa;
    isa = mapIsaSsse3;
    // AVX2 needs the system to save the upper halves of the registers too.
    if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return isa;
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    if ((lo & 6) != 6) return isa;
    if (__get_cpuid_max(0, nullptr) < 7) return isa;
    __cpuid_count(7, 0, a, b, c, d);
    if ((b & bit_AVX2) == 0) return isa;
    return mapIsaAvx2;
}
#else
int FindProcessorIsa() { return mapIsaTable; }
#endif

unsigned Noise(unsigned& state)
{
    state = state * 1103515245u + 12345u;
    return state >> 16;
}

}  // namespace

const char* MapIsaName(int isa) { return isa >= 0 && isa < mapIsaCount ? isaNames[isa] : "?"; }

int MapIsaByName(const char* name)
{
    for (int i = 0; i < mapIsaCount; ++i)
        if (name != nullptr && std::strcmp(name, isaNames[i]) == 0) return i;
    return -1;
}

int ProcessorMapIsa()
{
    // Racing first callers both find the same answer.
    static volatile int found = -1;
    if (found < 0) found = FindProcessorIsa();
    return found;
}

#ifndef _WIN32
// The Windows edge defines its own, so that whatever links the kernels there
// reads the setting.
int (*isaCeilingSetting)() = nullptr;
#endif

int MapIsaCeiling() { return isaCeilingSetting != nullptr ? isaCeilingSetting() : mapIsaCount - 1; }

PixelMap OpacityKernel(int isa, int sampleBytes, int pixelBytes, bool stream)
{
    if (isa == mapIsaSse2) return Sse2OpacityKernel(sampleBytes, pixelBytes, stream);
    if (isa == mapIsaAvx2) return Avx2OpacityKernel(sampleBytes, pixelBytes, stream);
    return nullptr;
}

// Every sample value goes through the kernel once as the last sample of a
// pixel whose other samples are noise, in runs of 1 to 256 pixels at every
// byte offset, every other run in place; the bytes around each run must
// stay. About a microsecond per 256 values.
namespace {

template <typename Map>
bool MatchesTableBy(Map map, const unsigned char* table, int sampleBytes, int pixelBytes)
{
    const int maxRun = 256, margin = 32;
    unsigned char in[maxRun * 8 + 2 * margin];
    unsigned char out[maxRun * 8 + 2 * margin];
    const int values = sampleBytes == 1 ? 256 : 65536;
    const int alphaAt = pixelBytes - sampleBytes;
    unsigned state = 2024;
    for (unsigned char& b : in) b = static_cast<unsigned char>(Noise(state));
    int next = 0;
    for (int run = 0; next < values; ++run) {
        // Short runs first (every tail length), then long ones.
        int count = run < 32 ? 1 + run : 64 + (run * 37) % (maxRun - 63);
        if (count > values - next) count = values - next;
        const int bytes = count * pixelBytes;
        const int inAt = run % 16, outAt = margin - (run * 5) % 16;
        for (int p = 0; p < count; ++p) {
            unsigned char* alpha = in + inAt + p * pixelBytes + alphaAt;
            alpha[0] = static_cast<unsigned char>(next + p);
            if (sampleBytes == 2) alpha[1] = static_cast<unsigned char>((next + p) >> 8);
        }
        const unsigned char fill = static_cast<unsigned char>(0x5A + run);
        std::memset(out, fill, sizeof out);
        if (run % 2 == 1) {
            std::memcpy(out + outAt, in + inAt, bytes);
            map(out + outAt, out + outAt, count);
        } else {
            map(in + inAt, out + outAt, count);
        }
        if (std::memcmp(out + outAt, table + static_cast<std::size_t>(next) * pixelBytes, bytes) != 0) return false;
        for (int i = 0; i < outAt; ++i)
            if (out[i] != fill) return false;
        for (std::size_t i = outAt + bytes; i < sizeof out; ++i)
            if (out[i] != fill) return false;
        next += count;
    }
    return true;
}

}  // namespace

bool MatchesTable(PixelMap map, const unsigned char* table, int sampleBytes, int pixelBytes)
{
    return MatchesTableBy([&](const unsigned char* in, unsigned char* out, std::int32_t count) { map(table, in, out, count); },
                          table, sampleBytes, pixelBytes);
}

bool FitMatchesTable(FitMap map, const MapConstants& fit, const unsigned char* table, int sampleBytes, int pixelBytes)
{
    return MatchesTableBy([&](const unsigned char* in, unsigned char* out, std::int32_t count) { map(fit, in, out, count); },
                          table, sampleBytes, pixelBytes);
}

FitMap FittedKernel(int isa, int sampleBytes, int pixelBytes, bool stream, bool line)
{
    if (isa == mapIsaSse2) return line && sampleBytes == 2 ? nullptr : Sse2FittedKernel(sampleBytes, pixelBytes, stream);
    if (isa == mapIsaAvx2) return Avx2FittedKernel(sampleBytes, pixelBytes, stream, line);
    return nullptr;
}

// For every opacity value a the entry t(a) bounds c0 from both sides:
// t(a) << shift <= c0 + c1 a < (t(a) + 1) << shift, except that an entry at
// 0 or 255 also stands for whatever the clamp turns into it. A slope c1
// fits when the bounds leave room for c0; the colours' slope is tried first,
// then its neighbours, since the table's single-precision steps can tilt it.
namespace {

// The 16-bit line of the sample at `at` in each `pixelBytes`-byte entry:
// as for 8 bits, entry by entry bounds on c0 for slopes near the colours';
// only a few are tried, since most tables that miss the colours' slope miss
// the line altogether.
bool FitWordLine(const unsigned char* table, int pixelBytes, int at, double slope, std::int32_t* c0Out,
                 std::int32_t* c1Out, bool* flip)
{
    const long long unbounded = 1LL << 50, full = 32768;
    *flip = slope < 0;
    const double scaled = std::fabs(slope) * static_cast<double>(1LL << (gray16FitShift + 16));
    if (!(scaled <= static_cast<double>(1LL << 30))) return false;
    const long long base = std::llround(scaled);
    for (int step = 0; step <= 4; ++step) {
        const long long c1 = base + (step % 2 == 0 ? step / 2 : -(step + 1) / 2);
        if (c1 < 0) continue;
        const long long high16 = c1 >> 16, low16 = c1 & 65535;
        long long low = -unbounded, high = unbounded;
        for (long long a = 0; a < 65536 && low <= high; ++a) {
            std::uint16_t t16;
            std::memcpy(&t16, table + pixelBytes * a + at, 2);
            const long long t = t16, x = *flip ? 65535 - a : a;
            const long long p = x * high16 + ((x * low16) >> 16);
            if (t > 0) low = std::max(low, (t << gray16FitShift) - p);
            if (t < full) high = std::min(high, ((t + 1) << gray16FitShift) - 1 - p);
        }
        if (low > high) continue;
        if (low == -unbounded) low = high;
        if (high == unbounded) high = low;
        const long long c0 = low + (high - low) / 2;
        const long long most = c0 + 65535 * high16 + ((65535 * low16) >> 16);
        if (c0 < INT32_MIN || c0 > INT32_MAX || most > INT32_MAX) continue;
        *c0Out = static_cast<std::int32_t>(c0);
        *c1Out = static_cast<std::int32_t>(c1);
        return true;
    }
    return false;
}

// Every entry writes the same 16-bit opacity, the sample at `at`.
bool SameWord(const unsigned char* table, int pixelBytes, int at, std::uint16_t* full)
{
    std::uint16_t s;
    std::memcpy(full, table + at, 2);
    for (int a = 0; a < 65536; ++a) {
        std::memcpy(&s, table + pixelBytes * a + at, 2);
        if (s != *full) return false;
    }
    return true;
}

// The 8-bit line of the sample at `at` in each `pixelBytes`-byte entry.
bool FitByteLine(const unsigned char* table, int pixelBytes, int at, double slope, std::int32_t* c0Out,
                 std::int32_t* c1Out)
{
    const long long one = 1LL << gray8FitShift, unbounded = 1LL << 40;
    // The pairs (a, a << 7) times (c1 & 127, c1 >> 7): c1 >> 7 must fit 16 bits.
    const long long mostC1 = 32767LL << 7;
    const double scaled = slope * static_cast<double>(one);
    if (!(std::fabs(scaled) < static_cast<double>(mostC1))) return false;
    const long long base = std::llround(scaled);
    for (int step = 0; step <= 32; ++step) {
        const long long c1 = base + (step % 2 == 0 ? step / 2 : -(step + 1) / 2);
        if (c1 > mostC1 || c1 < -mostC1) continue;
        long long low = -unbounded, high = unbounded;
        for (int a = 0; a < 256 && low <= high; ++a) {
            const long long t = table[pixelBytes * a + at], p = c1 * a;
            if (t > 0) low = std::max(low, (t << gray8FitShift) - p);
            if (t < 255) high = std::min(high, ((t + 1) << gray8FitShift) - 1 - p);
        }
        if (low > high) continue;
        if (low == -unbounded) low = high;
        if (high == unbounded) high = low;
        const long long c0 = low + (high - low) / 2;
        const long long ends[2] = {c0, c0 + 255 * c1};
        bool inRange = true;
        for (long long e : ends) inRange = inRange && e >= INT32_MIN && e <= INT32_MAX;
        if (!inRange) continue;
        *c0Out = static_cast<std::int32_t>(c0);
        *c1Out = static_cast<std::int32_t>(c1);
        return true;
    }
    return false;
}

}  // namespace

bool FitTable(const unsigned char* table, int sampleBytes, int pixelBytes, double fore, double back,
              MapConstants* fit)
{
    if (pixelBytes != 2 * sampleBytes || std::isnan(fore) || std::isnan(back)) return false;
    if (sampleBytes == 2) {
        // The kernel blends as the table did; what is left to see is that
        // every entry writes the same opacity.
        std::uint16_t full;
        if (!SameWord(table, 4, 2, &full)) return false;
        fit->fore = fore;
        fit->back = back;
        fit->full = full;
        fit->line = FitWordLine(table, 4, 0, back - fore, &fit->c0[0], &fit->c1[0], &fit->flip[0]);
        return true;
    }
    const unsigned full = table[1];
    for (int a = 0; a < 256; ++a)
        if (table[2 * a + 1] != full) return false;
    fit->full = full;
    return FitByteLine(table, 2, 0, back - fore, &fit->c0[0], &fit->c1[0]);
}

bool FitTable(const unsigned char* table, int sampleBytes, int pixelBytes, const double* fore, const double* back,
              MapConstants* fit)
{
    if (pixelBytes == 2 * sampleBytes) return FitTable(table, sampleBytes, pixelBytes, fore[0], back[0], fit);
    if (sampleBytes == 2 && pixelBytes == 8) {
        // Lines only: a blend of three planes is slower than the lookups.
        std::uint16_t full;
        if (!SameWord(table, 8, 6, &full)) return false;
        fit->full = full;
        for (int c = 0; c < 3; ++c)
            if (std::isnan(fore[c]) || std::isnan(back[c]) ||
                !FitWordLine(table, 8, 2 * c, back[c] - fore[c], &fit->c0[c], &fit->c1[c], &fit->flip[c]))
                return false;
        fit->line = true;
        return true;
    }
    if (sampleBytes != 1 || pixelBytes != 4) return false;
    const unsigned full = table[3];
    for (int a = 0; a < 256; ++a)
        if (table[4 * a + 3] != full) return false;
    fit->full = full;
    for (int c = 0; c < 3; ++c)
        if (std::isnan(fore[c]) || std::isnan(back[c]) ||
            !FitByteLine(table, 4, c, back[c] - fore[c], &fit->c0[c], &fit->c1[c]))
            return false;
    return true;
}

ChosenMap ChooseOpacityMap(const unsigned char* table, int sampleBytes, int pixelBytes, int ceiling, bool stream,
                           double fore, double back)
{
    return ChooseOpacityMap(table, sampleBytes, pixelBytes, ceiling, stream, &fore, &back);
}

ChosenMap ChooseOpacityMap(const unsigned char* table, int sampleBytes, int pixelBytes, int ceiling, bool stream,
                           const double* fore, const double* back)
{
    const int processor = ProcessorMapIsa();
    const int top = ceiling < processor ? ceiling : processor;
    MapConstants fit;
    if (top > mapIsaTable && fore != nullptr && back != nullptr && FitTable(table, sampleBytes, pixelBytes, fore, back, &fit))
        // The 16-bit line first where it fits, then the blend.
        for (int form = fit.line ? 0 : 1; form < 2; ++form) {
            fit.line = form == 0;
            for (int isa = top; isa > mapIsaTable; --isa) {
                FitMap kernel = FittedKernel(isa, sampleBytes, pixelBytes, stream, fit.line);
                if (fittedKernelSeam != nullptr) kernel = fittedKernelSeam(isa, kernel);
                if (kernel != nullptr && FitMatchesTable(kernel, fit, table, sampleBytes, pixelBytes))
                    return {nullptr, isa, kernel, fit};
            }
        }
    for (int isa = top; isa > mapIsaTable; --isa) {
        PixelMap kernel = OpacityKernel(isa, sampleBytes, pixelBytes, stream);
        if (opacityKernelSeam != nullptr) kernel = opacityKernelSeam(isa, kernel);
        if (kernel != nullptr && MatchesTable(kernel, table, sampleBytes, pixelBytes)) return {kernel, isa, nullptr, MapConstants{}};
    }
    return {nullptr, mapIsaTable, nullptr, MapConstants{}};
}
