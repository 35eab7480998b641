// The self-check that keeps a wrong kernel out: every sample value goes
// through the kernel once as the last sample of a pixel whose other samples
// are noise, in runs of 1 to 256 pixels at every byte offset, every other
// run in place; the bytes around each run must stay. About a microsecond per
// 256 values.
#include "filter/MapKernelsInternal.h"

#include "base/Noise.h"

#include <cstring>

namespace {

template <typename Map>
bool MatchesTableBy(Map map, const unsigned char* table, int sampleBytes, int pixelBytes)
{
    const int maxRun = 256, margin = 32;
    unsigned char in[maxRun * 8 + 2 * margin];
    unsigned char out[maxRun * 8 + 2 * margin];
    unsigned char untouched[sizeof out];  // what `out` holds around the run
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
        std::memset(untouched, fill, sizeof untouched);
        if (run % 2 == 1) {
            std::memcpy(out + outAt, in + inAt, bytes);
            map(out + outAt, out + outAt, count);
        } else {
            map(in + inAt, out + outAt, count);
        }
        if (std::memcmp(out + outAt, table + static_cast<std::size_t>(next) * pixelBytes, bytes) != 0) return false;
        if (std::memcmp(out, untouched, outAt) != 0) return false;
        if (std::memcmp(out + outAt + bytes, untouched, sizeof out - outAt - bytes) != 0) return false;
        next += count;
    }
    return true;
}

}  // namespace

bool MatchesTable(PixelMap map, const unsigned char* table, int sampleBytes, int pixelBytes)
{
    return MatchesTableBy(
        [&](const unsigned char* in, unsigned char* out, std::int32_t count) { map(table, in, out, count); }, table,
        sampleBytes, pixelBytes);
}

bool FitMatchesTable(FitMap map, const MapConstants& fit, const unsigned char* table, int sampleBytes, int pixelBytes)
{
    return MatchesTableBy(
        [&](const unsigned char* in, unsigned char* out, std::int32_t count) { map(fit, in, out, count); }, table,
        sampleBytes, pixelBytes);
}
