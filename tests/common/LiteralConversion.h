// The first, plane-by-plane form of the conversion: every sample loaded
// into a float plane for the whole image, blended per pixel in double
// precision, stored back at the end. Kept for the benchmark to compare
// against and for tests to cross-check the table-driven kernel; never linked
// into the plug-in.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "entry/Globals.h"

namespace literal {

using namespace host;

const int maxPlaneBuffers = 8;
const int32 checkInterval = 100;  // pixels between progress and cancel checks

inline int BytesPerSample(int16 mode)
{
    return (mode == plugInModeGray16 || mode == plugInModeRGB48) ? 2 : 1;
}

// Address of the first sample of row y of a host buffer.
inline unsigned char* RowStart(void* data, int32 rowBytes, int32 columnBytes, const Rect& r, int32 y)
{
    return static_cast<unsigned char*>(data) + static_cast<std::intptr_t>(y) * rowBytes +
           static_cast<std::intptr_t>(r.left) * columnBytes;
}

inline float Blend(float a, double foregroundPart, double backgroundPart)
{
    return static_cast<float>((1.0 - a) * foregroundPart + a * backgroundPart);
}

inline void LoadPlanes(PluginGlobals* globals, int bytesPerSample, int planeCount, float* const* planeBuffers)
{
    const FilterRecord* fr = globals->filterRecord;
    const Rect& r = globals->workRect;
    const std::intptr_t pixelStep = static_cast<std::intptr_t>(fr->planes) * bytesPerSample;
    std::size_t j = 0;
    for (int32 y = r.top; y < r.bottom; ++y) {
        const unsigned char* pixel = RowStart(fr->inData, fr->inRowBytes, fr->inColumnBytes, r, y);
        for (int32 x = r.left; x < r.right; ++x, ++j, pixel += pixelStep) {
            for (int l = 0; l < planeCount; ++l) {
                if (bytesPerSample == 1) {
                    planeBuffers[l][j] = static_cast<float>(pixel[l] * (1.0 / 255.0));
                } else {
                    uint16 s;
                    std::memcpy(&s, pixel + 2 * l, sizeof s);
                    planeBuffers[l][j] = static_cast<float>(s * (1.0 / 32768.0));
                }
            }
        }
    }
}

inline void StorePlanes(PluginGlobals* globals, int bytesPerSample, int planeCount, float* const* planeBuffers)
{
    const FilterRecord* fr = globals->filterRecord;
    const Rect& r = globals->workRect;
    const std::intptr_t pixelStep = static_cast<std::intptr_t>(fr->planes) * bytesPerSample;
    const double scale = bytesPerSample == 1 ? 255.0 : 32768.0;
    std::size_t j = 0;
    for (int32 y = r.top; y < r.bottom; ++y) {
        unsigned char* pixel = RowStart(fr->outData, fr->outRowBytes, fr->outColumnBytes, r, y);
        for (int32 x = r.left; x < r.right; ++x, ++j, pixel += pixelStep) {
            for (int l = 0; l < planeCount; ++l) {
                double t = static_cast<double>(planeBuffers[l][j]) * scale + 0.5;
                // Out-of-scale input can blend below 0 or above full: clamp both.
                t = t < 0.0 ? 0.0 : (t > scale ? scale : t);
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

inline void ConvertTransparencyToMask(PluginGlobals* globals, bool showProgress)
{
    FilterRecord* fr = globals->filterRecord;
    const int bytesPerSample = BytesPerSample(fr->imageMode);
    const int32 width = static_cast<int32>(globals->workRect.right) - globals->workRect.left;
    const int32 height = static_cast<int32>(globals->workRect.bottom) - globals->workRect.top;
    if (width <= 0 || height <= 0) return;
    if (fr->inData == nullptr || fr->outData == nullptr) {
        *globals->resultPtr = filterBadParameters;
        return;
    }

    const double factor = CurrentHostKind() == hostFireworks ? 1.0 / 255.0 : 1.0 / 65535.0;
    const double fore[3] = {fr->foreground.red * factor, fr->foreground.green * factor,
                            fr->foreground.blue * factor};
    const double back[3] = {fr->background.red * factor, fr->background.green * factor,
                            fr->background.blue * factor};

    const unsigned long long pixels = static_cast<unsigned long long>(width) * height;
    float* planeBuffers[maxPlaneBuffers] = {};
    int planeCount = 0;
    bool allocated = pixels <= SIZE_MAX / sizeof(float);
    while (allocated && planeCount < fr->planes && planeCount < maxPlaneBuffers) {
        planeBuffers[planeCount] = static_cast<float*>(std::malloc(pixels * sizeof(float)));
        if (planeBuffers[planeCount] == nullptr) allocated = false;
        else ++planeCount;
    }
    if (!allocated) {
        for (int l = 0; l < planeCount; ++l) std::free(planeBuffers[l]);
        *globals->resultPtr = memFullErr;
        return;
    }

    LoadPlanes(globals, bytesPerSample, planeCount, planeBuffers);

    // Which planes the blend writes and where opacity comes from. A mode
    // whose colour planes are not all present is left as delivered.
    int colourPlanes = 0;
    int alphaPlane = -1;
    if (fr->imageMode == plugInModeGrayScale || fr->imageMode == plugInModeGray16) {
        colourPlanes = 1;
        if (fr->planes == 2) alphaPlane = 1;
    } else if (fr->imageMode == plugInModeRGBColor || fr->imageMode == plugInModeRGB48) {
        colourPlanes = 3;
        if (fr->planes == 4) alphaPlane = 3;
    }
    if (colourPlanes > planeCount) colourPlanes = 0;

    const int32 total = static_cast<int32>(pixels);
    bool cancelled = false;
    for (int32 i = 0; i < total; ++i) {
        if (i % checkInterval == 0) {
            if (showProgress && fr->progressProc != nullptr) fr->progressProc(i, total);
            if (fr->abortProc != nullptr && fr->abortProc()) {
                *globals->resultPtr = userCanceledErr;
                cancelled = true;
                break;
            }
        }
        if (colourPlanes == 0) continue;
        float a = 1.0f;
        if (alphaPlane >= 0) {
            a = planeBuffers[alphaPlane][i];
            planeBuffers[alphaPlane][i] = 1.0f;
        }
        for (int c = 0; c < colourPlanes; ++c) planeBuffers[c][i] = Blend(a, fore[c], back[c]);
    }

    if (!cancelled) StorePlanes(globals, bytesPerSample, planeCount, planeBuffers);
    for (int l = 0; l < planeCount; ++l) std::free(planeBuffers[l]);
}

}  // namespace literal
