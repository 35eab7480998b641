// The first, plane-by-plane form of the conversion: every sample loaded
// into a float plane for the whole image, blended per pixel in double
// precision, stored back at the end. Kept for the benchmark to compare
// against and for tests to cross-check the table-driven kernel; never linked
// into the plug-in.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "filter/Conversion.h"

namespace literal {

using namespace host;

// Planes from the ninth on are neither loaded nor stored, so the output buffer keeps what it held
// for them.
const int maxPlaneBuffers = 8;
const int32 checkInterval = 100;  // pixels between progress and cancel checks

inline int BytesPerSample(int16 mode)
{
    return (mode == plugInModeGray16 || mode == plugInModeRGB48) ? 2 : 1;
}

// Address of the first sample of row y of a host buffer.
inline unsigned char* RowStart(const void* data, int32 rowBytes, int32 columnBytes, const Rect& r, int32 y)
{
    // The data pointer stands for row 0, column 0, not for the rectangle's corner, which is why y
    // and r.left are both counted from it. The factors are widened first, as a 32-bit product
    // could overflow on a big picture. The const is cast away because input and output share this
    // helper; only StorePlanes writes through the result.
    return static_cast<unsigned char*>(const_cast<void*>(data)) + static_cast<std::intptr_t>(y) * rowBytes +
           static_cast<std::intptr_t>(r.left) * columnBytes;
}

// Opacity 1 gives the background part and 0 the foreground part. With a = 0.25, foreground 0.8 and
// background 0.4 the result is 0.6 + 0.1 = 0.7. The sum is made in double and rounded to float
// once, at the end.
inline float Blend(float a, double foregroundPart, double backgroundPart)
{
    return static_cast<float>((1.0 - a) * foregroundPart + a * backgroundPart);
}

// Fills each buffer in row order from the rectangle's top left, so index j means the same pixel
// here, in the blend and in StorePlanes. Each buffer must have room for width times height floats.
inline void LoadPlanes(const ConversionJob& job, int bytesPerSample, int planeCount, float* const* planeBuffers)
{
    const Rect& r = job.rect;
    // The step uses job.planes and not planeCount, so that samples beyond the eighth are stepped
    // over: ten planes of 16 bits make 20 bytes.
    const std::intptr_t pixelStep = static_cast<std::intptr_t>(job.planes) * bytesPerSample;
    std::size_t j = 0;
    for (int32 y = r.top; y < r.bottom; ++y) {
        const unsigned char* pixel = RowStart(job.inData, job.inRowBytes, job.inColumnBytes, r, y);
        for (int32 x = r.left; x < r.right; ++x, ++j, pixel += pixelStep) {
            for (int l = 0; l < planeCount; ++l) {
                if (bytesPerSample == 1) {
                    planeBuffers[l][j] = static_cast<float>(pixel[l] * (1.0 / 255.0));
                } else {
                    uint16 s;
                    // Copied bytewise because a row may start at an odd address, where reading a
                    // uint16 directly is not allowed.
                    std::memcpy(&s, pixel + 2 * l, sizeof s);
                    // Full scale for 16 bits is 32768 here, not 65535, so 16384 loads as exactly
                    // 0.5.
                    planeBuffers[l][j] = static_cast<float>(s * (1.0 / 32768.0));
                }
            }
        }
    }
}

inline void StorePlanes(const ConversionJob& job, int bytesPerSample, int planeCount, float* const* planeBuffers)
{
    const Rect& r = job.rect;
    const std::intptr_t pixelStep = static_cast<std::intptr_t>(job.planes) * bytesPerSample;
    const double scale = bytesPerSample == 1 ? 255.0 : 32768.0;
    std::size_t j = 0;
    for (int32 y = r.top; y < r.bottom; ++y) {
        unsigned char* pixel = RowStart(job.outData, job.outRowBytes, job.outColumnBytes, r, y);
        for (int32 x = r.left; x < r.right; ++x, ++j, pixel += pixelStep) {
            for (int l = 0; l < planeCount; ++l) {
                // Adding 0.5 before the truncation rounds to the nearest level: 0.5 on 8 bits
                // gives 127.5 + 0.5 = 128. Full scale becomes 255.5, which the upper clamp brings
                // back to 255.
                double t = static_cast<double>(planeBuffers[l][j]) * scale + 0.5;
                // Out-of-scale input can blend below 0 or above full: clamp both.
                t = t < 0.0 ? 0.0 : (t > scale ? scale : t);
                // This has to follow the clamp, since converting a double that does not fit the
                // integer type is undefined.
                const int32 v = static_cast<int32>(t);
                if (bytesPerSample == 1) {
                    pixel[l] = static_cast<unsigned char>(v);
                } else {
                    const uint16 s = static_cast<uint16>(v);
                    std::memcpy(pixel + 2 * l, &s, sizeof s);
                }
            }
        }
    }
}

inline OSErr ConvertTransparencyToMask(const ConversionJob& job)
{
    const int bytesPerSample = BytesPerSample(job.mode);
    const int32 width = static_cast<int32>(job.rect.right) - job.rect.left;
    const int32 height = static_cast<int32>(job.rect.bottom) - job.rect.top;
    // An empty rectangle succeeds before the pointers are looked at, and no callback is made.
    if (width <= 0 || height <= 0) return noErr;
    if (job.inData == nullptr || job.outData == nullptr) return filterBadParameters;
    const double* fore = job.colours.fore;
    const double* back = job.colours.back;

    const unsigned long long pixels = static_cast<unsigned long long>(width) * height;
    float* planeBuffers[maxPlaneBuffers] = {};
    int planeCount = 0;
    // Keeps the byte count given to malloc from wrapping round where size_t has 32 bits; there the
    // limit is 1,073,741,823 pixels.
    bool allocated = pixels <= SIZE_MAX / sizeof(float);
    // planeCount goes up only after a successful malloc, so the clean-up below frees exactly the
    // buffers that exist.
    while (allocated && planeCount < job.planes && planeCount < maxPlaneBuffers) {
        planeBuffers[planeCount] = static_cast<float*>(std::malloc(pixels * sizeof(float)));
        if (planeBuffers[planeCount] == nullptr) allocated = false;
        else ++planeCount;
    }
    if (!allocated) {
        for (int l = 0; l < planeCount; ++l) std::free(planeBuffers[l]);
        return memFullErr;
    }

    // The whole input is read before any output is written, so both may be the same buffer.
    LoadPlanes(job, bytesPerSample, planeCount, planeBuffers);

    // Which planes the blend writes and where opacity comes from. A mode
    // whose colour planes are not all present is left as delivered.
    int colourPlanes = 0;
    // With no alpha plane the blend takes opacity as 1, and each colour sample becomes the
    // background colour.
    int alphaPlane = -1;
    if (job.mode == plugInModeGrayScale || job.mode == plugInModeGray16) {
        colourPlanes = 1;
        if (job.planes == 2) alphaPlane = 1;
    } else if (job.mode == plugInModeRGBColor || job.mode == plugInModeRGB48) {
        colourPlanes = 3;
        if (job.planes == 4) alphaPlane = 3;
    }
    // An RGB job with two planes, for example, gets no blend at all instead of one that reads
    // buffers never allocated.
    if (colourPlanes > planeCount) colourPlanes = 0;

    const int32 total = static_cast<int32>(pixels);
    bool cancelled = false;
    for (int32 i = 0; i < total; ++i) {
        // The first check comes before any pixel is blended; 250 pixels are checked at 0, 100 and
        // 200.
        if (i % checkInterval == 0) {
            if (job.progress != nullptr) job.progress(i, total);
            if (job.abort != nullptr && job.abort()) {
                cancelled = true;
                break;
            }
        }
        // Placed after the check, so that a job with nothing to blend still reports progress and
        // can be cancelled.
        if (colourPlanes == 0) continue;
        float a = 1.0f;
        if (alphaPlane >= 0) {
            a = planeBuffers[alphaPlane][i];
            // The opacity is read first, then set to full, so the output pixel is opaque.
            planeBuffers[alphaPlane][i] = 1.0f;
        }
        for (int c = 0; c < colourPlanes; ++c) planeBuffers[c][i] = Blend(a, fore[c], back[c]);
    }

    // A cancelled run leaves the output buffer as it was, since nothing has been stored until
    // here.
    if (!cancelled) StorePlanes(job, bytesPerSample, planeCount, planeBuffers);
    for (int l = 0; l < planeCount; ++l) std::free(planeBuffers[l]);
    return cancelled ? userCanceledErr : noErr;
}

}  // namespace literal
