// AVX2: the 8-bit gray map by shuffles over the table. The 256 gray values
// are sixteen 16-byte rows; every row is looked up for 32 pixels at once
// and only lanes whose opacity falls in that row keep its value. The
// opacity byte written is the table's first one: the self-check refuses
// the kernel for a table where it differs. 64-bit only: with the 32-bit
// build's eight vector registers it measured slower than the table kernel.
// For the other pixels the gathers measured no faster than SSE2's kernels.
#include "filter/MapKernels.h"

#include <immintrin.h>

#include <cstring>

#define MF_AVX2 __attribute__((target("avx2")))

#if defined(__x86_64__)
namespace {

template <bool stream>
MF_AVX2 void MapGray8Avx2(const unsigned char* table, const unsigned char* in, unsigned char* out, std::int32_t count)
{
    unsigned char gray[256];
    for (int s = 0; s < 256; ++s) gray[s] = table[2 * s];
    __m256i rows[16];
    for (int k = 0; k < 16; ++k)
        rows[k] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(gray + 16 * k)));
    const __m256i opacity = _mm256_set1_epi8(static_cast<char>(table[1]));
    const __m256i sixteen = _mm256_set1_epi8(16);
    const __m256i inRow = _mm256_set1_epi8(0x70);  // 0..15 stay below 0x80, the rest saturate above

    std::int32_t p = 0;
    const bool aligned = stream && reinterpret_cast<std::uintptr_t>(out) % 2 == 0;
    if (aligned)
        for (; p < count && reinterpret_cast<std::uintptr_t>(out) % 32 != 0; ++p, in += 2, out += 2) {
            out[0] = gray[in[1]];
            out[1] = table[1];
        }
    for (; p + 32 <= count; p += 32, in += 64, out += 64) {
        const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32));
        // The opacity bytes, in the lane order the unpacks below undo.
        __m256i z = _mm256_packus_epi16(_mm256_srli_epi16(v0, 8), _mm256_srli_epi16(v1, 8));
        __m256i g = _mm256_shuffle_epi8(rows[0], _mm256_adds_epu8(z, inRow));
        for (int k = 1; k < 16; ++k) {
            z = _mm256_sub_epi8(z, sixteen);
            g = _mm256_or_si256(g, _mm256_shuffle_epi8(rows[k], _mm256_adds_epu8(z, inRow)));
        }
        const __m256i lo = _mm256_unpacklo_epi8(g, opacity);
        const __m256i hi = _mm256_unpackhi_epi8(g, opacity);
        if (aligned) {
            _mm256_stream_si256(reinterpret_cast<__m256i*>(out), lo);
            _mm256_stream_si256(reinterpret_cast<__m256i*>(out + 32), hi);
        } else {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), lo);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), hi);
        }
    }
    if (aligned) _mm_sfence();
    for (; p < count; ++p, in += 2, out += 2) {
        out[0] = gray[in[1]];
        out[1] = table[1];
    }
}

}  // namespace
#endif

namespace {

// The SSE2 fitted gray map at twice the width (both builds). The in-lane
// unpacks and packs undo each other, so pixels stay in order.
MF_AVX2 inline __m256i FittedGray8(__m256i pixels, __m256i pair, __m256i c0)
{
    const __m256i a = _mm256_srli_epi16(pixels, 8);
    const __m256i a7 = _mm256_slli_epi16(a, 7);
    const __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, a7), pair), c0);
    const __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a, a7), pair), c0);
    return _mm256_packs_epi32(_mm256_srai_epi32(lo, gray8FitShift), _mm256_srai_epi32(hi, gray8FitShift));
}

template <bool stream>
MF_AVX2 void MapGray8FittedAvx2(const MapConstants& fit, const unsigned char* in, unsigned char* out, std::int32_t count)
{
    const std::uint32_t pairBits = (static_cast<std::uint32_t>(fit.c1[0] >> 7) << 16) | static_cast<std::uint32_t>(fit.c1[0] & 127);
    const __m256i pair = _mm256_set1_epi32(static_cast<int>(pairBits));
    const __m256i c0 = _mm256_set1_epi32(fit.c0[0]);
    const __m256i opacity = _mm256_set1_epi8(static_cast<char>(fit.full));
    std::int32_t p = 0;
    const bool aligned = stream && reinterpret_cast<std::uintptr_t>(out) % 2 == 0;
    if (aligned)
        for (; p < count && reinterpret_cast<std::uintptr_t>(out) % 32 != 0; ++p, in += 2, out += 2)
            FitGray8Pixel(fit, in, out);
    for (; p + 32 <= count; p += 32, in += 64, out += 64) {
        const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32));
        const __m256i g = _mm256_packus_epi16(FittedGray8(v0, pair, c0), FittedGray8(v1, pair, c0));
        const __m256i lo = _mm256_unpacklo_epi8(g, opacity), hi = _mm256_unpackhi_epi8(g, opacity);
        if (aligned) {
            _mm256_stream_si256(reinterpret_cast<__m256i*>(out), lo);
            _mm256_stream_si256(reinterpret_cast<__m256i*>(out + 32), hi);
        } else {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), lo);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), hi);
        }
    }
    if (aligned) _mm_sfence();
    for (; p < count; ++p, in += 2, out += 2) FitGray8Pixel(fit, in, out);
}

MF_AVX2 inline __m256d BlendGray16(__m128i a, __m256d one, __m256d unit, __m256d fore, __m256d back)
{
    const __m256d s = _mm256_mul_pd(_mm256_cvtepi32_pd(a), unit);
    return _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(one, s), fore), _mm256_mul_pd(s, back));
}

// The 16-bit gray map blended in registers, eight pixels at a time, with
// the table's own steps: opacity times 1/32768 (exact), the mix in double
// precision, kept as single; scaling by 32768 and adding 0.5 are exact in
// single precision below full, and the clamp before truncating is the
// table's. Both builds; SSE2's half-width form measured slower than the
// table kernel.
template <bool stream>
MF_AVX2 void MapGray16BlendAvx2(const MapConstants& k, const unsigned char* in, unsigned char* out, std::int32_t count)
{
    const __m256d one = _mm256_set1_pd(1.0), unit = _mm256_set1_pd(1.0 / 32768.0);
    const __m256d fore = _mm256_set1_pd(k.fore), back = _mm256_set1_pd(k.back);
    const __m256 scale = _mm256_set1_ps(32768.0f), half = _mm256_set1_ps(0.5f), zero = _mm256_setzero_ps();
    const __m256i opacity = _mm256_set1_epi32(static_cast<int>(k.full << 16));
    std::int32_t p = 0;
    const bool aligned = stream && reinterpret_cast<std::uintptr_t>(out) % 4 == 0;
    if (aligned)
        for (; p < count && reinterpret_cast<std::uintptr_t>(out) % 32 != 0; ++p, in += 4, out += 4)
            BlendGray16Pixel(k, in, out);
    for (; p + 8 <= count; p += 8, in += 32, out += 32) {
        const __m256i a = _mm256_srli_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)), 16);
        const __m128 lo = _mm256_cvtpd_ps(BlendGray16(_mm256_castsi256_si128(a), one, unit, fore, back));
        const __m128 hi = _mm256_cvtpd_ps(BlendGray16(_mm256_extracti128_si256(a, 1), one, unit, fore, back));
        __m256 y = _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
        y = _mm256_add_ps(_mm256_mul_ps(y, scale), half);
        y = _mm256_min_ps(_mm256_max_ps(y, zero), scale);
        const __m256i v = _mm256_or_si256(_mm256_cvttps_epi32(y), opacity);
        if (aligned)
            _mm256_stream_si256(reinterpret_cast<__m256i*>(out), v);
        else
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
    }
    if (aligned) _mm_sfence();
    for (; p < count; ++p, in += 4, out += 4) BlendGray16Pixel(k, in, out);
}

// The 16-bit line, eight pixels at a time: the opacity's product with
// c1 >> 16 in 32-bit lanes, its product with c1 & 65535 by the high halves.
template <bool stream>
MF_AVX2 void MapGray16LineAvx2(const MapConstants& k, const unsigned char* in, unsigned char* out, std::int32_t count)
{
    const std::uint32_t c1 = static_cast<std::uint32_t>(k.c1[0]);
    const __m256i flip = _mm256_set1_epi32(k.flip[0] ? static_cast<int>(0xFFFF0000u) : 0);
    const __m256i high = _mm256_set1_epi32(static_cast<int>(c1 >> 16));
    const __m256i low = _mm256_set1_epi32(static_cast<int>((c1 & 65535u) << 16));
    const __m256i c0 = _mm256_set1_epi32(k.c0[0]), zero = _mm256_setzero_si256(), top = _mm256_set1_epi32(32768);
    const __m256i opacity = _mm256_set1_epi32(static_cast<int>(k.full << 16));
    std::int32_t p = 0;
    const bool aligned = stream && reinterpret_cast<std::uintptr_t>(out) % 4 == 0;
    if (aligned)
        for (; p < count && reinterpret_cast<std::uintptr_t>(out) % 32 != 0; ++p, in += 4, out += 4)
            LineGray16Pixel(k, in, out);
    for (; p + 8 <= count; p += 8, in += 32, out += 32) {
        const __m256i v = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)), flip);
        const __m256i product = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srli_epi32(v, 16), high),
                                                 _mm256_srli_epi32(_mm256_mulhi_epu16(v, low), 16));
        __m256i r = _mm256_srai_epi32(_mm256_add_epi32(product, c0), gray16FitShift);
        r = _mm256_min_epi32(_mm256_max_epi32(r, zero), top);
        const __m256i w = _mm256_or_si256(r, opacity);
        if (aligned)
            _mm256_stream_si256(reinterpret_cast<__m256i*>(out), w);
        else
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), w);
    }
    if (aligned) _mm_sfence();
    for (; p < count; ++p, in += 4, out += 4) LineGray16Pixel(k, in, out);
}

// The fitted 8-bit RGB map, eight pixels at a time (both builds). Each
// colour plane is its own line in the opacity, computed as for gray; the
// packs clamp and leave the planes side by side, and one shuffle per lane
// puts the samples back in pixel order. At SSSE3's width it measured slower
// than SSE2's lookups.
MF_AVX2 inline __m256i PlaneLine(__m256i pair, __m256i pairC, __m256i c0)
{
    return _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(pair, pairC), c0), gray8FitShift);
}

template <bool stream>
MF_AVX2 void MapRgb8FittedAvx2(const MapConstants& k, const unsigned char* in, unsigned char* out, std::int32_t count)
{
    __m256i pairs[3], c0[3];
    for (int c = 0; c < 3; ++c) {
        pairs[c] = _mm256_set1_epi32(static_cast<int>(RgbLinePair(k.c1[c])));
        c0[c] = _mm256_set1_epi32(k.c0[c]);
    }
    const __m256i full = _mm256_set1_epi32(static_cast<int>(k.full));
    const __m256i order = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9,
                                           13, 2, 6, 10, 14, 3, 7, 11, 15);
    std::int32_t p = 0;
    const bool aligned = stream && reinterpret_cast<std::uintptr_t>(out) % 4 == 0;
    if (aligned)
        for (; p < count && reinterpret_cast<std::uintptr_t>(out) % 32 != 0; ++p, in += 4, out += 4)
            FitRgb8Pixel(k, in, out);
    for (; p + 8 <= count; p += 8, in += 32, out += 32) {
        const __m256i a = _mm256_srli_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)), 24);
        const __m256i pair = _mm256_or_si256(a, _mm256_slli_epi32(a, 23));  // words (a, a << 7)
        const __m256i rg = _mm256_packs_epi32(PlaneLine(pair, pairs[0], c0[0]), PlaneLine(pair, pairs[1], c0[1]));
        const __m256i ba = _mm256_packs_epi32(PlaneLine(pair, pairs[2], c0[2]), full);
        const __m256i v = _mm256_shuffle_epi8(_mm256_packus_epi16(rg, ba), order);
        if (aligned)
            _mm256_stream_si256(reinterpret_cast<__m256i*>(out), v);
        else
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
    }
    if (aligned) _mm_sfence();
    for (; p < count; ++p, in += 4, out += 4) FitRgb8Pixel(k, in, out);
}

// The 16-bit RGB lines, four pixels at a time: each pixel's opacity goes to
// all four of its words, widens to a 32-bit lane per sample, and every lane
// takes its own plane's constants; the opacity lane's are zero with c0 the
// full value shifted up.
template <bool stream>
MF_AVX2 void MapRgb16LineAvx2(const MapConstants& k, const unsigned char* in, unsigned char* out, std::int32_t count)
{
    int high[4], low[4], c0s[4];
    short flips[8];
    for (int c = 0; c < 4; ++c) {
        const std::uint32_t c1 = c < 3 ? static_cast<std::uint32_t>(k.c1[c]) : 0;
        high[c] = static_cast<int>(c1 >> 16);
        low[c] = static_cast<int>(c1 & 65535u);
        c0s[c] = c < 3 ? k.c0[c] : static_cast<int>(k.full << gray16FitShift);
        flips[c] = flips[c + 4] = static_cast<short>(c < 3 && k.flip[c] ? -1 : 0);
    }
    const __m256i highs = _mm256_setr_epi32(high[0], high[1], high[2], high[3], high[0], high[1], high[2], high[3]);
    const __m256i lows = _mm256_setr_epi32(low[0], low[1], low[2], low[3], low[0], low[1], low[2], low[3]);
    const __m256i c0 = _mm256_setr_epi32(c0s[0], c0s[1], c0s[2], c0s[3], c0s[0], c0s[1], c0s[2], c0s[3]);
    const __m256i flip = _mm256_broadcastsi128_si256(
        _mm_setr_epi16(flips[0], flips[1], flips[2], flips[3], flips[4], flips[5], flips[6], flips[7]));
    const __m256i opacityWords =
        _mm256_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15, 6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15,
                         14, 15, 14, 15);
    const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi32(32768);
    std::int32_t p = 0;
    const bool aligned = stream && reinterpret_cast<std::uintptr_t>(out) % 8 == 0;
    if (aligned)
        for (; p < count && reinterpret_cast<std::uintptr_t>(out) % 32 != 0; ++p, in += 8, out += 8)
            LineRgb16Pixel(k, in, out);
    for (; p + 4 <= count; p += 4, in += 32, out += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        const __m256i x = _mm256_xor_si256(_mm256_shuffle_epi8(v, opacityWords), flip);
        __m256i r[2];
        for (int h = 0; h < 2; ++h) {
            const __m256i lanes = h == 0 ? _mm256_unpacklo_epi16(x, zero) : _mm256_unpackhi_epi16(x, zero);
            const __m256i product = _mm256_add_epi32(_mm256_mullo_epi32(lanes, highs), _mm256_mulhi_epu16(lanes, lows));
            r[h] = _mm256_srai_epi32(_mm256_add_epi32(product, c0), gray16FitShift);
            r[h] = _mm256_min_epi32(_mm256_max_epi32(r[h], zero), top);
        }
        const __m256i w = _mm256_packus_epi32(r[0], r[1]);
        if (aligned)
            _mm256_stream_si256(reinterpret_cast<__m256i*>(out), w);
        else
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), w);
    }
    if (aligned) _mm_sfence();
    for (; p < count; ++p, in += 8, out += 8) LineRgb16Pixel(k, in, out);
}

}  // namespace

FitMap Avx2FittedKernel(int sampleBytes, int pixelBytes, bool stream, bool line)
{
    if (sampleBytes == 2 && pixelBytes == 4 && line) return stream ? MapGray16LineAvx2<true> : MapGray16LineAvx2<false>;
    if (sampleBytes == 1 && pixelBytes == 4) return stream ? MapRgb8FittedAvx2<true> : MapRgb8FittedAvx2<false>;
    if (sampleBytes == 2 && pixelBytes == 8 && line) return stream ? MapRgb16LineAvx2<true> : MapRgb16LineAvx2<false>;
    if (sampleBytes == 1 && pixelBytes == 2) return stream ? MapGray8FittedAvx2<true> : MapGray8FittedAvx2<false>;
    if (sampleBytes == 2 && pixelBytes == 4) return stream ? MapGray16BlendAvx2<true> : MapGray16BlendAvx2<false>;
    return nullptr;
}

PixelMap Avx2OpacityKernel(int sampleBytes, int pixelBytes, bool stream)
{
#if defined(__x86_64__)
    if (sampleBytes == 1 && pixelBytes == 2) return stream ? MapGray8Avx2<true> : MapGray8Avx2<false>;
#else
    (void)sampleBytes, (void)pixelBytes, (void)stream;
#endif
    return nullptr;
}
