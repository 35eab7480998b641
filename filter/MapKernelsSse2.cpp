// SSE2: the lookups stay scalar (no gather before AVX2), but each 16 bytes
// of output go out as one store, and past the cache for large outputs, so
// the output's lines are not read in before they are written. Only for the
// 4- and 8-byte RGB pixels: for gray ones it measured no faster than the
// table kernel (2-byte pixels already go out in pairs; 16-bit gray is bound
// by its lookups in a 256 KiB table).
#include "filter/MapKernels.h"

#include <emmintrin.h>

#include <cstring>

namespace {

template <typename Sample>
inline Sample AlphaOf(const unsigned char* pixel, int pixelBytes)
{
    Sample a;
    std::memcpy(&a, pixel + pixelBytes - sizeof(Sample), sizeof a);
    return a;
}

// Sixteen bytes of output pixels from the next 16 bytes of input pixels.
template <typename Sample, int pixelBytes>
inline __m128i LookUp16(const unsigned char* table, const unsigned char* in)
{
    if (pixelBytes == 8) {
        const __m128i p0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(table + 8 * AlphaOf<Sample>(in, 8)));
        const __m128i p1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(table + 8 * AlphaOf<Sample>(in + 8, 8)));
        return _mm_unpacklo_epi64(p0, p1);
    }
    std::uint32_t w[4];
    for (int j = 0; j < 4; ++j) std::memcpy(&w[j], table + 4 * AlphaOf<Sample>(in + 4 * j, 4), 4);
    // Built in registers: four small stores and one wide load would stall.
    const __m128i lo = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(w[0])), _mm_cvtsi32_si128(static_cast<int>(w[1])));
    const __m128i hi = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(w[2])), _mm_cvtsi32_si128(static_cast<int>(w[3])));
    return _mm_unpacklo_epi64(lo, hi);
}

template <typename Sample, int pixelBytes, bool stream>
void MapByOpacitySse2(const unsigned char* table, const unsigned char* in, unsigned char* out, std::int32_t count)
{
    std::int32_t p = 0;
    const bool pixelAligned = reinterpret_cast<std::uintptr_t>(out) % pixelBytes == 0;
    if (stream && pixelAligned)
        for (; p < count && reinterpret_cast<std::uintptr_t>(out) % 16 != 0; ++p, in += pixelBytes, out += pixelBytes)
            std::memcpy(out, table + static_cast<std::size_t>(AlphaOf<Sample>(in, pixelBytes)) * pixelBytes, pixelBytes);
    const int perVector = 16 / pixelBytes;
    if (stream && pixelAligned) {
        for (; p + perVector <= count; p += perVector, in += 16, out += 16)
            _mm_stream_si128(reinterpret_cast<__m128i*>(out), LookUp16<Sample, pixelBytes>(table, in));
        _mm_sfence();
    } else {
        for (; p + perVector <= count; p += perVector, in += 16, out += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), LookUp16<Sample, pixelBytes>(table, in));
    }
    for (; p < count; ++p, in += pixelBytes, out += pixelBytes)
        std::memcpy(out, table + static_cast<std::size_t>(AlphaOf<Sample>(in, pixelBytes)) * pixelBytes, pixelBytes);
}

// The fitted 8-bit gray map, sixteen pixels at a time. Each opacity a goes
// in a 32-bit lane as the pair (a, a << 7), whose multiply-add with
// (c1 & 127, c1 >> 7) is exactly a * c1; the packs clamp to 0..255.
inline __m128i FittedGray8(__m128i pixels, __m128i pair, __m128i c0)
{
    const __m128i a = _mm_srli_epi16(pixels, 8);
    const __m128i a7 = _mm_slli_epi16(a, 7);
    const __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, a7), pair), c0);
    const __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, a7), pair), c0);
    return _mm_packs_epi32(_mm_srai_epi32(lo, gray8FitShift), _mm_srai_epi32(hi, gray8FitShift));
}

template <bool stream>
void MapGray8FittedSse2(const MapConstants& fit, const unsigned char* in, unsigned char* out, std::int32_t count)
{
    const std::uint32_t pairBits = (static_cast<std::uint32_t>(fit.c1[0] >> 7) << 16) | static_cast<std::uint32_t>(fit.c1[0] & 127);
    const __m128i pair = _mm_set1_epi32(static_cast<int>(pairBits));
    const __m128i c0 = _mm_set1_epi32(fit.c0[0]);
    const __m128i opacity = _mm_set1_epi8(static_cast<char>(fit.full));
    std::int32_t p = 0;
    const bool aligned = stream && reinterpret_cast<std::uintptr_t>(out) % 2 == 0;
    if (aligned)
        for (; p < count && reinterpret_cast<std::uintptr_t>(out) % 16 != 0; ++p, in += 2, out += 2)
            FitGray8Pixel(fit, in, out);
    for (; p + 16 <= count; p += 16, in += 32, out += 32) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
        const __m128i g = _mm_packus_epi16(FittedGray8(v0, pair, c0), FittedGray8(v1, pair, c0));
        const __m128i lo = _mm_unpacklo_epi8(g, opacity), hi = _mm_unpackhi_epi8(g, opacity);
        if (aligned) {
            _mm_stream_si128(reinterpret_cast<__m128i*>(out), lo);
            _mm_stream_si128(reinterpret_cast<__m128i*>(out + 16), hi);
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lo);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), hi);
        }
    }
    if (aligned) _mm_sfence();
    for (; p < count; ++p, in += 2, out += 2) FitGray8Pixel(fit, in, out);
}

template <bool stream>
PixelMap Pick(int sampleBytes, int pixelBytes)
{
    if (sampleBytes == 1 && pixelBytes == 4) return MapByOpacitySse2<std::uint8_t, 4, stream>;
    if (sampleBytes == 2 && pixelBytes == 8) return MapByOpacitySse2<std::uint16_t, 8, stream>;
    return nullptr;
}

}  // namespace

PixelMap Sse2OpacityKernel(int sampleBytes, int pixelBytes, bool stream)
{
    return stream ? Pick<true>(sampleBytes, pixelBytes) : Pick<false>(sampleBytes, pixelBytes);
}

FitMap Sse2FittedKernel(int sampleBytes, int pixelBytes, bool stream)
{
    if (sampleBytes == 1 && pixelBytes == 2) return stream ? MapGray8FittedSse2<true> : MapGray8FittedSse2<false>;
    return nullptr;
}
