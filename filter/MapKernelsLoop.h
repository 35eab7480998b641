// The loop every vector kernel runs, written once. A kernel is a body:
//
//   struct Body {
//       static constexpr int pixelBytes, blockPixels;  // a block is whole vectors
//       void Pixel(const unsigned char* in, unsigned char* out) const;  // one, scalar
//       template <class Store> void Block(const unsigned char* in, unsigned char* out) const;
//   };
//
// and MapLoop maps `count` pixels with it: when streaming, pixels one by one
// until the output is aligned to the vector, whole blocks (each vector put
// with Store::Put, plainly or past the cache), then the tail one by one.
// Streaming needs the output pixel-aligned, or no pixel boundary ever meets
// a vector boundary; otherwise every block goes out plainly.
//
// The loop has no instruction-set attribute of its own: each kernel file
// instantiates it inside a flattened function of its set (MapKernelFor), so
// the body's vector code is inlined into one function of that set.
#pragma once

#include <emmintrin.h>

#include <cstdint>

template <class Stores, bool stream, class Body>
inline void MapLoop(const Body& body, const unsigned char* in, unsigned char* out, std::int32_t count)
{
    constexpr int pixelBytes = Body::pixelBytes, blockPixels = Body::blockPixels;
    constexpr int blockBytes = pixelBytes * blockPixels;
    static_assert(blockBytes % Stores::vectorBytes == 0, "a block is whole vectors");
    std::int32_t p = 0;
    if (stream && reinterpret_cast<std::uintptr_t>(out) % pixelBytes == 0) {
        for (; p < count && reinterpret_cast<std::uintptr_t>(out) % Stores::vectorBytes != 0;
             ++p, in += pixelBytes, out += pixelBytes)
            body.Pixel(in, out);
        for (; p + blockPixels <= count; p += blockPixels, in += blockBytes, out += blockBytes)
            body.template Block<typename Stores::Stream>(in, out);
        _mm_sfence();
    } else {
        for (; p + blockPixels <= count; p += blockPixels, in += blockBytes, out += blockBytes)
            body.template Block<typename Stores::Plain>(in, out);
    }
    for (; p < count; ++p, in += pixelBytes, out += pixelBytes) body.Pixel(in, out);
}
