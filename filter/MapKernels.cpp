#include "filter/MapKernels.h"

#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

PixelMap (*opacityKernelSeam)(int isa, PixelMap kernel) = nullptr;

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
bool MatchesTable(PixelMap map, const unsigned char* table, int sampleBytes, int pixelBytes)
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
            map(table, out + outAt, out + outAt, count);
        } else {
            map(table, in + inAt, out + outAt, count);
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

ChosenMap ChooseOpacityMap(const unsigned char* table, int sampleBytes, int pixelBytes, int ceiling, bool stream)
{
    const int processor = ProcessorMapIsa();
    for (int isa = ceiling < processor ? ceiling : processor; isa > mapIsaTable; --isa) {
        PixelMap kernel = OpacityKernel(isa, sampleBytes, pixelBytes, stream);
        if (opacityKernelSeam != nullptr) kernel = opacityKernelSeam(isa, kernel);
        if (kernel != nullptr && MatchesTable(kernel, table, sampleBytes, pixelBytes)) return {kernel, isa};
    }
    return {nullptr, mapIsaTable};
}
