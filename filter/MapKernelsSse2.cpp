// SSE2: the lookups stay scalar (no gather before AVX2), but each 16 bytes
// of output go out as one store, and past the cache for large outputs, so
// the output's lines are not read in before they are written. Only for the
// 4- and 8-byte RGB pixels: for gray ones it measured no faster than the
// table kernel (2-byte pixels already go out in pairs; 16-bit gray is bound
// by its lookups in a 256 KiB table).
#include <emmintrin.h>

#include <cstring>

#include "filter/MapKernelsInternal.h"
#include "filter/MapKernelsLoop.h"

namespace {

struct Sse2Stores {
    static constexpr int vectorBytes = 16;
    struct Plain {
        static void Put(unsigned char* out, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v); }
    };
    struct Stream {
        static void Put(unsigned char* out, __m128i v) { _mm_stream_si128(reinterpret_cast<__m128i*>(out), v); }
    };
};

template <class Body, bool stream>
__attribute__((flatten)) void LookUpBy(const unsigned char* table, const unsigned char* in, unsigned char* out,
                                       std::int32_t count)
{
    MapLoop<Sse2Stores, stream>(Body(table), in, out, count);
}

template <class Body, bool stream>
__attribute__((flatten)) void ComputeBy(const MapConstants& k, const unsigned char* in, unsigned char* out,
                                        std::int32_t count)
{
    MapLoop<Sse2Stores, stream>(Body(k), in, out, count);
}

// Sixteen bytes of output pixels from the next 16 bytes of input pixels,
// each the table's entry for its last sample.
template <typename Sample, int bytes>
struct LookUp {
    static constexpr int pixelBytes = bytes, blockPixels = 16 / bytes;
    const unsigned char* table;
    explicit LookUp(const unsigned char* t) : table(t) {}
    const unsigned char* Entry(const unsigned char* pixel) const
    {
        Sample a;
        std::memcpy(&a, pixel + pixelBytes - sizeof(Sample), sizeof a);
        return table + static_cast<std::size_t>(a) * pixelBytes;
    }
    void Pixel(const unsigned char* in, unsigned char* out) const { std::memcpy(out, Entry(in), pixelBytes); }
    template <class Store>
    void Block(const unsigned char* in, unsigned char* out) const
    {
        if (pixelBytes == 8) {
            const __m128i p0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(Entry(in)));
            const __m128i p1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(Entry(in + 8)));
            Store::Put(out, _mm_unpacklo_epi64(p0, p1));
            return;
        }
        std::uint32_t w[4];
        for (int j = 0; j < 4; ++j) std::memcpy(&w[j], Entry(in + 4 * j), 4);
        // Built in registers: four small stores and one wide load would stall.
        const __m128i lo =
            _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(w[0])), _mm_cvtsi32_si128(static_cast<int>(w[1])));
        const __m128i hi =
            _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(w[2])), _mm_cvtsi32_si128(static_cast<int>(w[3])));
        Store::Put(out, _mm_unpacklo_epi64(lo, hi));
    }
};

// The fitted 8-bit gray map, sixteen pixels at a time. Each opacity a goes
// in a 32-bit lane as the pair (a, a << 7), whose multiply-add with
// (c1 & 127, c1 >> 7) is exactly a * c1; the packs clamp to 0..255.
struct Gray8Line {
    static constexpr int pixelBytes = 2, blockPixels = 16;
    const MapConstants& k;
    __m128i pair, c0, opacity;
    explicit Gray8Line(const MapConstants& constants)
        : k(constants), pair(_mm_set1_epi32(static_cast<int>(RgbLinePair(k.c1[0])))), c0(_mm_set1_epi32(k.c0[0])),
          opacity(_mm_set1_epi8(static_cast<char>(k.full)))
    {
    }
    __m128i Line(__m128i pixels) const
    {
        const __m128i a = _mm_srli_epi16(pixels, 8);
        const __m128i a7 = _mm_slli_epi16(a, 7);
        const __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, a7), pair), c0);
        const __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, a7), pair), c0);
        return _mm_packs_epi32(_mm_srai_epi32(lo, gray8FitShift), _mm_srai_epi32(hi, gray8FitShift));
    }
    void Pixel(const unsigned char* in, unsigned char* out) const { FitGray8Pixel(k, in, out); }
    template <class Store>
    void Block(const unsigned char* in, unsigned char* out) const
    {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
        const __m128i g = _mm_packus_epi16(Line(v0), Line(v1));
        Store::Put(out, _mm_unpacklo_epi8(g, opacity));
        Store::Put(out + 16, _mm_unpackhi_epi8(g, opacity));
    }
};

}  // namespace

PixelMap Sse2OpacityKernel(int sampleBytes, int pixelBytes, bool stream)
{
    if (sampleBytes == 1 && pixelBytes == 4)
        return stream ? LookUpBy<LookUp<std::uint8_t, 4>, true> : LookUpBy<LookUp<std::uint8_t, 4>, false>;
    if (sampleBytes == 2 && pixelBytes == 8)
        return stream ? LookUpBy<LookUp<std::uint16_t, 8>, true> : LookUpBy<LookUp<std::uint16_t, 8>, false>;
    return nullptr;
}

FitMap Sse2FittedKernel(int sampleBytes, int pixelBytes, bool stream)
{
    if (sampleBytes == 1 && pixelBytes == 2) return stream ? ComputeBy<Gray8Line, true> : ComputeBy<Gray8Line, false>;
    return nullptr;
}
