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
MF_AVX2 __attribute__((flatten)) void LookUpBy(const unsigned char* table, const unsigned char* in, unsigned char* out,
                                               std::int32_t count)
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
        : k(constants), pair(_mm256_set1_epi32(static_cast<int>(RgbLinePair(k.c1[0])))), c0(_mm256_set1_epi32(k.c0[0])),
          opacity(_mm256_set1_epi8(static_cast<char>(k.full)))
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

// The 16-bit lines on 32-bit lanes that hold the opacity x (65535 minus it
// where flipped) in their low half: c0 + x * (c1 >> 16) + ((x * (c1 & 65535)) >> 16),
// with gray16FitShift fraction bits, every lane with its own constants.
struct Word16Lines {
    __m256i high, low, c0;
    MF_AVX2 __m256i Value(__m256i x) const
    {
        return _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(x, high), _mm256_mulhi_epu16(x, low)), c0);
    }
};

// Lane constants of `planes` colour planes and the opacity lane after them,
// repeated over the eight lanes; the opacity lane's line is flat at `full`.
// Every start is `bias` fraction units up (see NearATie).
template <int planes>
MF_AVX2 Word16Lines LinesOf(const std::int32_t* c0, const std::int32_t* c1, std::uint32_t full, bool withOpacity,
                            int bias = 0)
{
    int high[8], low[8], start[8];
    const int group = withOpacity ? planes + 1 : planes;
    for (int lane = 0; lane < 8; ++lane) {
        const int c = lane % group;
        const std::uint32_t slope = c < planes ? static_cast<std::uint32_t>(c1[c]) : 0;
        high[lane] = static_cast<int>(slope >> 16);
        low[lane] = static_cast<int>(slope & 65535u);
        // Half a step up for the opacity lane, so that it is never near a tie.
        start[lane] =
            bias + (c < planes ? c0[c] : static_cast<int>((full << gray16FitShift) + (1u << (gray16FitShift - 1))));
    }
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(high)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(low)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(start))};
}

// The sample a line value stores: its steps, clamped to 0..32768.
MF_AVX2 inline __m256i LineSample(__m256i value)
{
    const __m256i r = _mm256_srai_epi32(value, gray16FitShift);
    return _mm256_min_epi32(_mm256_max_epi32(r, _mm256_setzero_si256()), _mm256_set1_epi32(32768));
}

// Where the colours' own line may store other than the blend: a line value
// in the `guardWindow` fraction units around its next step. Below the step
// the table's rounding to single precision can move the blend up to it (by
// at most half a single-precision unit, 16 units below full), and on either
// side the line's own error (under two units) can cross it. The guarded
// lines start `guardBias` units up, so that the window is the lowest
// fractions and a value outside it has the steps of the unbiased line.
const int guardWindow = 24, guardBias = guardWindow - 4;
MF_AVX2 inline __m256i NearATie(__m256i biased)
{
    const __m256i fraction = _mm256_and_si256(biased, _mm256_set1_epi32((1 << gray16FitShift) - 1));
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(guardWindow), fraction);
}

// The 16-bit blends in registers, with the table's steps rearranged: the
// mix (1 - a) f + a b with a = s / 32768 scaled by 32768 is 32768 f + s (b - f),
// one multiply and one add in double precision, kept as single; adding 0.5
// is exact in single precision below full, and the clamp before truncating
// is the table's. The rearranged form rounds as the table does for every
// colour tried (the scalar heads and tails use the table's own steps), and
// the self-check holds it to the table for each run's colours.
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

// Both blends go first by the colours' own line (`guarded`: FitTable found
// one that fits the arithmetic) and blend in double precision only the
// blocks where a sample is near a tie, one in a few hundred.

// Gray, eight pixels at a time.
struct Gray16Blend {
    static constexpr int pixelBytes = 4, blockPixels = 8;
    const MapConstants& k;
    Word16Mix mix;
    Word16Lines lines;
    bool guarded;  // a copy: the stores may alias `k`, this cannot
    __m256i flip, opacity;
    MF_AVX2 explicit Gray16Blend(const MapConstants& constants)
        : k(constants), mix(_mm256_set1_pd(k.fore[0] * SampleScale(2)), _mm256_set1_pd(k.back[0] - k.fore[0])),
          lines(LinesOf<1>(k.g0, k.g1, k.full, false, guardBias)), guarded(k.guarded),
          flip(_mm256_set1_epi32(k.gflip[0] ? static_cast<int>(0xFFFF0000u) : 0)),
          opacity(_mm256_set1_epi32(static_cast<int>(k.full << 16)))
    {
    }
    void Pixel(const unsigned char* in, unsigned char* out) const { BlendGray16Pixel(k, in, out); }
    template <class Store>
    MF_AVX2 void Block(const unsigned char* in, unsigned char* out) const
    {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        if (guarded) {
            const __m256i value = lines.Value(_mm256_srli_epi32(_mm256_xor_si256(v, flip), 16));
            const __m256i near = NearATie(value);
            if (_mm256_testz_si256(near, near)) {
                Store::Put(out, _mm256_or_si256(LineSample(value), opacity));
                return;
            }
        }
        Store::Put(out, _mm256_or_si256(mix.Store(_mm256_srli_epi32(v, 16)), opacity));
    }
};

// RGB, four pixels at a time: each pixel's opacity goes to all four of its
// words and widens to a 32-bit lane per sample; every lane takes its own
// plane's constants (the opacity lane's give the opacity written, or zero
// for the blend, whose opacity words are put back at the end).
struct Rgb16Blend {
    static constexpr int pixelBytes = 8, blockPixels = 4;
    const MapConstants& k;
    Word16Mix mix;
    Word16Lines lines;
    bool guarded;
    __m256i flip, opacityWords, zero, opacity;
    MF_AVX2 explicit Rgb16Blend(const MapConstants& constants)
        : k(constants),
          mix(_mm256_setr_pd(k.fore[0] * SampleScale(2), k.fore[1] * SampleScale(2), k.fore[2] * SampleScale(2), 0),
              _mm256_setr_pd(k.back[0] - k.fore[0], k.back[1] - k.fore[1], k.back[2] - k.fore[2], 0)),
          lines(LinesOf<3>(k.g0, k.g1, k.full, true, guardBias)), guarded(k.guarded),
          flip(_mm256_setr_epi16(k.gflip[0] ? -1 : 0, k.gflip[1] ? -1 : 0, k.gflip[2] ? -1 : 0, 0, k.gflip[0] ? -1 : 0,
                                 k.gflip[1] ? -1 : 0, k.gflip[2] ? -1 : 0, 0, k.gflip[0] ? -1 : 0, k.gflip[1] ? -1 : 0,
                                 k.gflip[2] ? -1 : 0, 0, k.gflip[0] ? -1 : 0, k.gflip[1] ? -1 : 0, k.gflip[2] ? -1 : 0,
                                 0)),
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
        if (guarded) {
            // Pixels 0 and 2, then 1 and 3, so that the pack puts them in order.
            const __m256i flipped = _mm256_xor_si256(x, flip);
            const __m256i even = lines.Value(_mm256_unpacklo_epi16(flipped, zero));
            const __m256i odd = lines.Value(_mm256_unpackhi_epi16(flipped, zero));
            const __m256i near = _mm256_or_si256(NearATie(even), NearATie(odd));
            if (_mm256_testz_si256(near, near)) {
                Store::Put(out, _mm256_packus_epi32(LineSample(even), LineSample(odd)));
                return;
            }
        }
        const __m256i even = mix.Store(_mm256_unpacklo_epi16(x, zero));
        const __m256i odd = mix.Store(_mm256_unpackhi_epi16(x, zero));
        Store::Put(out, _mm256_blend_epi16(_mm256_packus_epi32(even, odd), opacity, 0x88));
    }
};

// The 16-bit line fitted to the table, eight pixels at a time.
struct Gray16Line {
    static constexpr int pixelBytes = 4, blockPixels = 8;
    const MapConstants& k;
    Word16Lines lines;
    __m256i flip, opacity;
    MF_AVX2 explicit Gray16Line(const MapConstants& constants)
        : k(constants), lines(LinesOf<1>(k.c0, k.c1, k.full, false)),
          flip(_mm256_set1_epi32(k.flip[0] ? static_cast<int>(0xFFFF0000u) : 0)),
          opacity(_mm256_set1_epi32(static_cast<int>(k.full << 16)))
    {
    }
    void Pixel(const unsigned char* in, unsigned char* out) const { LineGray16Pixel(k, in, out); }
    template <class Store>
    MF_AVX2 void Block(const unsigned char* in, unsigned char* out) const
    {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        const __m256i value = lines.Value(_mm256_srli_epi32(_mm256_xor_si256(v, flip), 16));
        Store::Put(out, _mm256_or_si256(LineSample(value), opacity));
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

// The 16-bit RGB lines fitted to the table, four pixels at a time, laid
// out as the blend's.
struct Rgb16Line {
    static constexpr int pixelBytes = 8, blockPixels = 4;
    const MapConstants& k;
    Word16Lines lines;
    __m256i flip, opacityWords, zero;
    MF_AVX2 explicit Rgb16Line(const MapConstants& constants)
        : k(constants), lines(LinesOf<3>(k.c0, k.c1, k.full, true)),
          flip(_mm256_setr_epi16(k.flip[0] ? -1 : 0, k.flip[1] ? -1 : 0, k.flip[2] ? -1 : 0, 0, k.flip[0] ? -1 : 0,
                                 k.flip[1] ? -1 : 0, k.flip[2] ? -1 : 0, 0, k.flip[0] ? -1 : 0, k.flip[1] ? -1 : 0,
                                 k.flip[2] ? -1 : 0, 0, k.flip[0] ? -1 : 0, k.flip[1] ? -1 : 0, k.flip[2] ? -1 : 0, 0)),
          opacityWords(_mm256_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15, 6, 7, 6, 7, 6, 7, 6, 7,
                                        14, 15, 14, 15, 14, 15, 14, 15)),
          zero(_mm256_setzero_si256())
    {
    }
    void Pixel(const unsigned char* in, unsigned char* out) const { LineRgb16Pixel(k, in, out); }
    template <class Store>
    MF_AVX2 void Block(const unsigned char* in, unsigned char* out) const
    {
        const __m256i x = _mm256_xor_si256(
            _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)), opacityWords), flip);
        const __m256i even = lines.Value(_mm256_unpacklo_epi16(x, zero));
        const __m256i odd = lines.Value(_mm256_unpackhi_epi16(x, zero));
        Store::Put(out, _mm256_packus_epi32(LineSample(even), LineSample(odd)));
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
