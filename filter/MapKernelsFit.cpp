// Line fitting: constants under which the computed kernels' fixed-point
// arithmetic gives every entry of the run's table.
#include "filter/MapKernelsInternal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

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
        // In 32 bits, which the 32-bit build does in one step: every term
        // is below 2^31 (t and x below 2^16, c1 at most 2^30 + 2).
        const std::int32_t high16w = static_cast<std::int32_t>(high16);
        const std::uint32_t low16w = static_cast<std::uint32_t>(low16);
        std::int32_t lowBound = INT32_MIN, highBound = INT32_MAX;
        for (std::int32_t a = 0; a < 65536 && lowBound <= highBound; ++a) {
            std::uint16_t t16;
            std::memcpy(&t16, table + pixelBytes * a + at, 2);
            const std::int32_t t = t16, x = *flip ? 65535 - a : a;
            const std::int32_t p =
                x * high16w + static_cast<std::int32_t>((static_cast<std::uint32_t>(x) * low16w) >> 16);
            if (t > 0) lowBound = std::max(lowBound, (t << gray16FitShift) - p);
            if (t < full) highBound = std::min(highBound, ((t + 1) << gray16FitShift) - 1 - p);
        }
        long long low = lowBound == INT32_MIN ? -unbounded : lowBound;
        long long high = highBound == INT32_MAX ? unbounded : highBound;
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

// The blend's own 16-bit line for one plane, from its colours: the mix
// 32768 f + s (b - f) plus a half, in fixed point as the line kernels compute
// it, within two fraction units of the real value (rounding c0 and c1, and
// the low product's truncation). It stores what the blend stores except near
// a tie, which the kernels look out for. False when it does not fit the
// 32-bit lanes (colours far out of scale).
bool ColourLine(double fore, double back, std::int32_t* c0Out, std::int32_t* c1Out, bool* flip)
{
    const double scale = SampleScale(2), step = back - fore;
    *flip = step < 0;
    const double start = fore * scale + 0.5 + (*flip ? 65535 * step : 0.0);
    const double slope = std::fabs(step) * static_cast<double>(1LL << (gray16FitShift + 16));
    const double first = start * static_cast<double>(1 << gray16FitShift);
    if (!(slope <= static_cast<double>(1LL << 30)) || !(std::fabs(first) < static_cast<double>(1LL << 30)))
        return false;
    const long long c1 = std::llround(slope), c0 = std::llround(first);
    const long long most = c0 + 65535 * (c1 >> 16) + ((65535 * (c1 & 65535)) >> 16);
    if (most > INT32_MAX || most < INT32_MIN) return false;
    *c0Out = static_cast<std::int32_t>(c0);
    *c1Out = static_cast<std::int32_t>(c1);
    return true;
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
bool FitTable(const unsigned char* table, int sampleBytes, int pixelBytes, const double* fore, const double* back,
              MapConstants* fit)
{
    if (sampleBytes == 2 && pixelBytes == 4) {
        // The kernel blends as the table did; what is left to see is that
        // every entry writes the same opacity.
        std::uint16_t full;
        if (std::isnan(fore[0]) || std::isnan(back[0]) || !SameWord(table, 4, 2, &full)) return false;
        fit->fore[0] = fore[0];
        fit->back[0] = back[0];
        fit->full = full;
        fit->guarded = ColourLine(fore[0], back[0], &fit->g0[0], &fit->g1[0], &fit->gflip[0]);
        fit->line = FitWordLine(table, 4, 0, back[0] - fore[0], &fit->c0[0], &fit->c1[0], &fit->flip[0]);
        return true;
    }
    if (sampleBytes == 2 && pixelBytes == 8) {
        std::uint16_t full;
        if (!SameWord(table, 8, 6, &full)) return false;
        fit->full = full;
        fit->line = fit->guarded = true;
        for (int c = 0; c < 3; ++c) {
            if (std::isnan(fore[c]) || std::isnan(back[c])) return false;
            fit->fore[c] = fore[c];
            fit->back[c] = back[c];
            fit->guarded = fit->guarded && ColourLine(fore[c], back[c], &fit->g0[c], &fit->g1[c], &fit->gflip[c]);
            fit->line =
                fit->line && FitWordLine(table, 8, 2 * c, back[c] - fore[c], &fit->c0[c], &fit->c1[c], &fit->flip[c]);
        }
        return true;
    }
    if (sampleBytes != 1 || (pixelBytes != 2 && pixelBytes != 4)) return false;
    const int planes = pixelBytes - 1;
    const unsigned full = table[planes];
    for (int a = 0; a < 256; ++a)
        if (table[pixelBytes * a + planes] != full) return false;
    fit->full = full;
    for (int c = 0; c < planes; ++c)
        if (std::isnan(fore[c]) || std::isnan(back[c]) ||
            !FitByteLine(table, pixelBytes, c, back[c] - fore[c], &fit->c0[c], &fit->c1[c]))
            return false;
    return true;
}
