// AVX2 kernels, both builds: the computed maps (8-bit gray and RGB lines,
// 16-bit gray and RGB lines or blends), and in the 64-bit build
// the 8-bit gray lookups by shuffles. For the other lookups the gathers
// measured no faster than SSE2's kernels.
#include <immintrin.h>

#include <cstring>

#include "filter/MapKernelsInternal.h"
#include "filter/MapKernelsLoop.h"

#define MF_AVX2 __attribute__((target("avx2")))

namespace {

struct Avx2Stores {
    static constexpr int vectorBytes = 32;
    struct Plain {
        MF_AVX2 static void Put(unsigned char* out, __m256i v)
        {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
        }
    };
    struct Stream {
        MF_AVX2 static void Put(unsigned char* out, __m256i v)
        {
            _mm256_stream_si256(reinterpret_cast<__m256i*>(out), v);
        }
    };
};

template <class Body, bool stream>
MF_AVX2 __attribute__((flatten)) void LookUpBy(const unsigned char* table, const unsigned char* in,
                                               unsigned char* out, std::int32_t count)
{
    MapLoop<Avx2Stores, stream>(Body(table), in, out, count);
}

template <class Body, bool stream>
MF_AVX2 __attribute__((flatten)) void ComputeBy(const MapConstants& k, const unsigned char* in, unsigned char* out,
                                                std::int32_t count)
{
    MapLoop<Avx2Stores, stream>(Body(k), in, out, count);
}

template <class Body>
FitMap Computed(bool stream)
{
    return stream ? ComputeBy<Body, true> : ComputeBy<Body, false>;
}

#if defined(__x86_64__)
// The 8-bit gray map by shuffles over the table. The 256 gray values are
// sixteen 16-byte rows; every row is looked up for 32 pixels at once and
// only lanes whose opacity falls in that row keep its value. The opacity
// byte written is the table's first one: the self-check refuses the kernel
// for a table where it differs. 64-bit only: with the 32-bit build's eight
// vector registers it measured slower than the table kernel.
struct Gray8Shuffles {
    static constexpr int pixelBytes = 2, blockPixels = 32;
    unsigned char gray[256], full;
    __m256i rows[16], opacity, sixteen, inRow;
    MF_AVX2 explicit Gray8Shuffles(const unsigned char* table)
        : full(table[1]), opacity(_mm256_set1_epi8(static_cast<char>(table[1]))), sixteen(_mm256_set1_epi8(16)),
          inRow(_mm256_set1_epi8(0x70))  // 0..15 stay below 0x80, the rest saturate above
    {
        for (int s = 0; s < 256; ++s) gray[s] = table[2 * s];
        for (int k = 0; k < 16; ++k)
            rows[k] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(gray + 16 * k)));
    }
    void Pixel(const unsigned char* in, unsigned char* out) const
    {
        out[0] = gray[in[1]];
        out[1] = full;
    }
    template <class Store>
    MF_AVX2 void Block(const unsigned char* in, unsigned char* out) const
    {
        const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32));
        // The opacity bytes, in the lane order the unpacks below undo.
        __m256i z = _mm256_packus_epi16(_mm256_srli_epi16(v0, 8), _mm256_srli_epi16(v1, 8));
        __m256i g = _mm256_shuffle_epi8(rows[0], _mm256_adds_epu8(z, inRow));
        for (int k = 1; k < 16; ++k) {
            z = _mm256_sub_epi8(z, sixteen);
            g = _mm256_or_si256(g, _mm256_shuffle_epi8(rows[k], _mm256_adds_epu8(z, inRow)));
        }
        Store::Put(out, _mm256_unpacklo_epi8(g, opacity));
        Store::Put(out + 32, _mm256_unpackhi_epi8(g, opacity));
    }
};
#endif

// The SSE2 fitted gray map at twice the width. The in-lane unpacks and packs
// undo each other, so pixels stay in order.
struct Gray8Line {
    static constexpr int pixelBytes = 2, blockPixels = 32;
    const MapConstants& k;
    __m256i pair, c0, opacity;
    MF_AVX2 explicit Gray8Line(const MapConstants& constants)
        : k(constants), pair(_mm256_set1_epi32(static_cast<int>(RgbLinePair(k.c1[0])))),
          c0(_mm256_set1_epi32(k.c0[0])), opacity(_mm256_set1_epi8(static_cast<char>(k.full)))
    {
    }
    MF_AVX2 __m256i Line(__m256i pixels) const
    {
        const __m256i a = _mm256_srli_epi16(pixels, 8);
        const __m256i a7 = _mm256_slli_epi16(a, 7);
        const __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, a7), pair), c0);
        const __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a, a7), pair), c0);
        return _mm256_packs_epi32(_mm256_srai_epi32(lo, gray8FitShift), _mm256_srai_epi32(hi, gray8FitShift));
    }
    void Pixel(const unsigned char* in, unsigned char* out) const { FitGray8Pixel(k, in, out); }
    template <class Store>
    MF_AVX2 void Block(const unsigned char* in, unsigned char* out) const
    {
        const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32));
        const __m256i g = _mm256_packus_epi16(Line(v0), Line(v1));
        Store::Put(out, _mm256_unpacklo_epi8(g, opacity));
        Store::Put(out + 32, _mm256_unpackhi_epi8(g, opacity));
    }
};

// The 16-bit blends in registers, with the table's steps rearranged: the
// mix (1 - a) f + a b with a = s / 32768 scaled by 32768 is 32768 f + s (b - f),
// one multiply and one add in double precision, kept as single; adding 0.5
// is exact in single precision below full, and the clamp before truncating
// is the table's. The rearranged form rounds as the table does for every
// colour tried (the scalar heads and tails use the table's own steps), and
// the self-check holds it to the table for each run's colours. SSE2's
// half-width form measured slower than the table kernel.
struct Word16Mix {
    __m256d base, step;
    __m256 half, zero, top;
    MF_AVX2 Word16Mix(__m256d b, __m256d s)
        : base(b), step(s), half(_mm256_set1_ps(0.5f)), zero(_mm256_setzero_ps()),
          top(_mm256_set1_ps(static_cast<float>(SampleScale(2))))
    {
    }
    // Four lanes of opacities as 32-bit integers, mixed and kept as single.
    MF_AVX2 __m128 Mix(__m128i s) const
    {
        return _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(s), step), base));
    }
    // Eight lanes of opacities to the samples stored, as 32-bit integers.
    MF_AVX2 __m256i Store(__m256i s) const
    {
        __m256 y = _mm256_insertf128_ps(_mm256_castps128_ps256(Mix(_mm256_castsi256_si128(s))),
                                        Mix(_mm256_extracti128_si256(s, 1)), 1);
        y = _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(y, half), zero), top);
        return _mm256_cvttps_epi32(y);
    }
};

// Gray, eight pixels at a time.
struct Gray16Blend {
    static constexpr int pixelBytes = 4, blockPixels = 8;
    const MapConstants& k;
    Word16Mix mix;
    __m256i opacity;
    MF_AVX2 explicit Gray16Blend(const MapConstants& constants)
        : k(constants), mix(_mm256_set1_pd(k.fore[0] * SampleScale(2)), _mm256_set1_pd(k.back[0] - k.fore[0])),
          opacity(_mm256_set1_epi32(static_cast<int>(k.full << 16)))
    {
    }
    void Pixel(const unsigned char* in, unsigned char* out) const { BlendGray16Pixel(k, in, out); }
    template <class Store>
    MF_AVX2 void Block(const unsigned char* in, unsigned char* out) const
    {
        const __m256i s = _mm256_srli_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)), 16);
        Store::Put(out, _mm256_or_si256(mix.Store(s), opacity));
    }
};

// RGB, four pixels at a time: each pixel's opacity goes to all four of its
// words and widens to a 32-bit lane per sample; every lane takes its own
// plane's constants (the opacity lane's are zero), and the opacity words are
// put back at the end.
struct Rgb16Blend {
    static constexpr int pixelBytes = 8, blockPixels = 4;
    const MapConstants& k;
    Word16Mix mix;
    __m256i opacityWords, zero, opacity;
    MF_AVX2 explicit Rgb16Blend(const MapConstants& constants)
        : k(constants),
          mix(_mm256_setr_pd(k.fore[0] * SampleScale(2), k.fore[1] * SampleScale(2), k.fore[2] * SampleScale(2), 0),
              _mm256_setr_pd(k.back[0] - k.fore[0], k.back[1] - k.fore[1], k.back[2] - k.fore[2], 0)),
          opacityWords(_mm256_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15, 6, 7, 6, 7, 6, 7, 6, 7,
                                        14, 15, 14, 15, 14, 15, 14, 15)),
          zero(_mm256_setzero_si256()), opacity(_mm256_set1_epi64x(static_cast<long long>(k.full) << 48))
    {
    }
    void Pixel(const unsigned char* in, unsigned char* out) const { BlendRgb16Pixel(k, in, out); }
    template <class Store>
    MF_AVX2 void Block(const unsigned char* in, unsigned char* out) const
    {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        const __m256i x = _mm256_shuffle_epi8(v, opacityWords);
        // Pixels 0 and 2, then 1 and 3, so that the pack puts them in order.
        const __m256i even = mix.Store(_mm256_unpacklo_epi16(x, zero));
        const __m256i odd = mix.Store(_mm256_unpackhi_epi16(x, zero));
        Store::Put(out, _mm256_blend_epi16(_mm256_packus_epi32(even, odd), opacity, 0x88));
    }
};

// The 16-bit line, eight pixels at a time: the opacity's product with
// c1 >> 16 in 32-bit lanes, its product with c1 & 65535 by the high halves.
struct Gray16Line {
    static constexpr int pixelBytes = 4, blockPixels = 8;
    const MapConstants& k;
    __m256i flip, high, low, c0, zero, top, opacity;
    MF_AVX2 explicit Gray16Line(const MapConstants& constants)
        : k(constants), flip(_mm256_set1_epi32(k.flip[0] ? static_cast<int>(0xFFFF0000u) : 0)),
          high(_mm256_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(k.c1[0]) >> 16))),
          low(_mm256_set1_epi32(static_cast<int>((static_cast<std::uint32_t>(k.c1[0]) & 65535u) << 16))),
          c0(_mm256_set1_epi32(k.c0[0])), zero(_mm256_setzero_si256()), top(_mm256_set1_epi32(32768)),
          opacity(_mm256_set1_epi32(static_cast<int>(k.full << 16)))
    {
    }
    void Pixel(const unsigned char* in, unsigned char* out) const { LineGray16Pixel(k, in, out); }
    template <class Store>
    MF_AVX2 void Block(const unsigned char* in, unsigned char* out) const
    {
        const __m256i v = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)), flip);
        const __m256i product = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srli_epi32(v, 16), high),
                                                 _mm256_srli_epi32(_mm256_mulhi_epu16(v, low), 16));
        __m256i r = _mm256_srai_epi32(_mm256_add_epi32(product, c0), gray16FitShift);
        r = _mm256_min_epi32(_mm256_max_epi32(r, zero), top);
        Store::Put(out, _mm256_or_si256(r, opacity));
    }
};

// The fitted 8-bit RGB map, eight pixels at a time. Each colour plane is its
// own line in the opacity, computed as for gray; the packs clamp and leave
// the planes side by side, and one shuffle per lane puts the samples back in
// pixel order. At SSSE3's width it measured slower than SSE2's lookups.
struct Rgb8Line {
    static constexpr int pixelBytes = 4, blockPixels = 8;
    const MapConstants& k;
    __m256i pairs[3], c0[3], full, order;
    MF_AVX2 explicit Rgb8Line(const MapConstants& constants)
        : k(constants), full(_mm256_set1_epi32(static_cast<int>(k.full))),
          order(_mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9, 13, 2, 6,
                                 10, 14, 3, 7, 11, 15))
    {
        for (int c = 0; c < 3; ++c) {
            pairs[c] = _mm256_set1_epi32(static_cast<int>(RgbLinePair(k.c1[c])));
            c0[c] = _mm256_set1_epi32(k.c0[c]);
        }
    }
    MF_AVX2 __m256i Plane(__m256i pair, int c) const
    {
        return _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(pair, pairs[c]), c0[c]), gray8FitShift);
    }
    void Pixel(const unsigned char* in, unsigned char* out) const { FitRgb8Pixel(k, in, out); }
    template <class Store>
    MF_AVX2 void Block(const unsigned char* in, unsigned char* out) const
    {
        const __m256i a = _mm256_srli_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)), 24);
        const __m256i pair = _mm256_or_si256(a, _mm256_slli_epi32(a, 23));  // words (a, a << 7)
        const __m256i rg = _mm256_packs_epi32(Plane(pair, 0), Plane(pair, 1));
        const __m256i ba = _mm256_packs_epi32(Plane(pair, 2), full);
        Store::Put(out, _mm256_shuffle_epi8(_mm256_packus_epi16(rg, ba), order));
    }
};

// The 16-bit RGB lines, four pixels at a time: each pixel's opacity goes to
// all four of its words, widens to a 32-bit lane per sample, and every lane
// takes its own plane's constants; the opacity lane's are zero with c0 the
// full value shifted up.
struct Rgb16Line {
    static constexpr int pixelBytes = 8, blockPixels = 4;
    const MapConstants& k;
    __m256i highs, lows, c0, flip, opacityWords, zero, top;
    MF_AVX2 explicit Rgb16Line(const MapConstants& constants)
        : k(constants),
          opacityWords(_mm256_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15, 6, 7, 6, 7, 6, 7, 6, 7,
                                        14, 15, 14, 15, 14, 15, 14, 15)),
          zero(_mm256_setzero_si256()), top(_mm256_set1_epi32(32768))
    {
        int high[4], low[4], c0s[4];
        short flips[4];
        for (int c = 0; c < 4; ++c) {
            const std::uint32_t c1 = c < 3 ? static_cast<std::uint32_t>(k.c1[c]) : 0;
            high[c] = static_cast<int>(c1 >> 16);
            low[c] = static_cast<int>(c1 & 65535u);
            c0s[c] = c < 3 ? k.c0[c] : static_cast<int>(k.full << gray16FitShift);
            flips[c] = static_cast<short>(c < 3 && k.flip[c] ? -1 : 0);
        }
        highs = _mm256_setr_epi32(high[0], high[1], high[2], high[3], high[0], high[1], high[2], high[3]);
        lows = _mm256_setr_epi32(low[0], low[1], low[2], low[3], low[0], low[1], low[2], low[3]);
        c0 = _mm256_setr_epi32(c0s[0], c0s[1], c0s[2], c0s[3], c0s[0], c0s[1], c0s[2], c0s[3]);
        flip = _mm256_broadcastsi128_si256(
            _mm_setr_epi16(flips[0], flips[1], flips[2], flips[3], flips[0], flips[1], flips[2], flips[3]));
    }
    void Pixel(const unsigned char* in, unsigned char* out) const { LineRgb16Pixel(k, in, out); }
    template <class Store>
    MF_AVX2 void Block(const unsigned char* in, unsigned char* out) const
    {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        const __m256i x = _mm256_xor_si256(_mm256_shuffle_epi8(v, opacityWords), flip);
        __m256i r[2];
        for (int h = 0; h < 2; ++h) {
            const __m256i lanes = h == 0 ? _mm256_unpacklo_epi16(x, zero) : _mm256_unpackhi_epi16(x, zero);
            const __m256i product = _mm256_add_epi32(_mm256_mullo_epi32(lanes, highs), _mm256_mulhi_epu16(lanes, lows));
            r[h] = _mm256_srai_epi32(_mm256_add_epi32(product, c0), gray16FitShift);
            r[h] = _mm256_min_epi32(_mm256_max_epi32(r[h], zero), top);
        }
        Store::Put(out, _mm256_packus_epi32(r[0], r[1]));
    }
};

}  // namespace

FitMap Avx2FittedKernel(int sampleBytes, int pixelBytes, bool stream, bool line)
{
    if (sampleBytes == 2 && pixelBytes == 4) return line ? Computed<Gray16Line>(stream) : Computed<Gray16Blend>(stream);
    if (sampleBytes == 2 && pixelBytes == 8) return line ? Computed<Rgb16Line>(stream) : Computed<Rgb16Blend>(stream);
    if (sampleBytes == 1 && pixelBytes == 4) return Computed<Rgb8Line>(stream);
    if (sampleBytes == 1 && pixelBytes == 2) return Computed<Gray8Line>(stream);
    return nullptr;
}

PixelMap Avx2OpacityKernel(int sampleBytes, int pixelBytes, bool stream)
{
#if defined(__x86_64__)
    if (sampleBytes == 1 && pixelBytes == 2)
        return stream ? LookUpBy<Gray8Shuffles, true> : LookUpBy<Gray8Shuffles, false>;
#else
    (void)sampleBytes, (void)pixelBytes, (void)stream;
#endif
    return nullptr;
}
