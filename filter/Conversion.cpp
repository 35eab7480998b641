#include "filter/Conversion.h"

#include "base/Allocation.h"
#include "filter/MapKernels.h"
#include "filter/SampleArithmetic.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace host;

namespace {

const int maxPlanesWritten = 8;   // planes 8 and up are neither read nor written
const int32 checkInterval = 100;  // pixels between progress and cancel checks
const std::size_t tableAlignment = 16;

int BytesPerSample(int16 mode)
{
    return (mode == plugInModeGray16 || mode == plugInModeRGB48) ? 2 : 1;
}

int SampleValues(int bytesPerSample) { return bytesPerSample == 1 ? 256 : 65536; }

// Address of the first sample of row y of a host buffer.
unsigned char* RowStart(void* data, int32 rowBytes, int32 columnBytes, const Rect& r, int32 y)
{
    return static_cast<unsigned char*>(data) + static_cast<std::intptr_t>(y) * rowBytes +
           static_cast<std::intptr_t>(r.left) * columnBytes;
}

void PutSample(unsigned char* at, unsigned value, int bytesPerSample)
{
    if (bytesPerSample == 1) {
        *at = static_cast<unsigned char>(value);
    } else {
        const uint16 s = static_cast<uint16>(value);
        std::memcpy(at, &s, sizeof s);
    }
}

// Which planes the pass writes, which of them the blend sets, and where
// opacity comes from. A mode whose colour planes are not all present is
// passed through unblended.
struct Layout {
    int planeCount = 0;    // planes written: the first min(planes, 8)
    int colourPlanes = 0;  // planes 0 .. colourPlanes-1 take the blend
    int alphaPlane = -1;   // opacity source, written as full; -1: opacity 1
};

Layout LayoutFor(int16 mode, int planes)
{
    Layout layout;
    layout.planeCount = std::max(0, std::min(planes, maxPlanesWritten));
    if (mode == plugInModeGrayScale || mode == plugInModeGray16) {
        layout.colourPlanes = 1;
        if (planes == 2) layout.alphaPlane = 1;
    } else if (mode == plugInModeRGBColor || mode == plugInModeRGB48) {
        layout.colourPlanes = 3;
        if (planes == 4) layout.alphaPlane = 3;
    }
    if (layout.colourPlanes > layout.planeCount) layout = Layout{layout.planeCount, 0, -1};
    return layout;
}

// With an opacity plane every output sample of a pixel depends on that one
// sample, so the table holds whole output pixels by opacity value. Without
// one the blended planes are constants and every other plane maps its own
// sample through one pass-through table.
std::size_t TableBytes(const Layout& layout, int bytesPerSample)
{
    const std::size_t values = static_cast<std::size_t>(SampleValues(bytesPerSample));
    std::size_t bytes = 0;
    if (layout.alphaPlane >= 0) bytes = values * layout.planeCount * bytesPerSample;
    else if (layout.planeCount > layout.colourPlanes) bytes = values * bytesPerSample;
    return (bytes + tableAlignment - 1) / tableAlignment * tableAlignment;
}

// Bytes of tables, plus one staged copy of the output samples when asked
// for; false if that does not fit in a size_t.
bool WorkBytes(const Layout& layout, int bytesPerSample, unsigned long long pixels, bool staged,
               std::size_t* bytes)
{
    *bytes = 0;
    if (layout.planeCount == 0) return true;
    const unsigned long long pixelBytes = static_cast<unsigned long long>(layout.planeCount) * bytesPerSample;
    const std::size_t tableBytes = TableBytes(layout, bytesPerSample);
    if (!staged) {
        *bytes = tableBytes;
        return true;
    }
    if (pixels > (SIZE_MAX - tableBytes) / pixelBytes) return false;
    *bytes = static_cast<std::size_t>(pixels * pixelBytes) + tableBytes;
    return true;
}

const unsigned char* InRow(const ConversionJob& job, int32 y)
{
    return RowStart(const_cast<void*>(job.inData), job.inRowBytes, job.inColumnBytes, job.rect, y);
}

unsigned char* OutRow(const ConversionJob& job, int32 y)
{
    return RowStart(job.outData, job.outRowBytes, job.outColumnBytes, job.rect, y);
}

// Bytes a host buffer's rows of the work rectangle span.
struct Extent {
    std::uintptr_t low, high;
};

Extent RowsExtent(const void* data, int32 rowBytes, int32 columnBytes, const Rect& r, std::size_t rowLength)
{
    void* base = const_cast<void*>(data);
    const auto first = reinterpret_cast<std::uintptr_t>(RowStart(base, rowBytes, columnBytes, r, r.top));
    const auto last = reinterpret_cast<std::uintptr_t>(RowStart(base, rowBytes, columnBytes, r, r.bottom - 1));
    return {std::min(first, last), std::max(first, last) + rowLength};
}

// The output depends only on inData as delivered, so after the last check
// it can be mapped straight into outData: when the buffers are apart, or
// are one buffer with one layout and rows that do not overlap (each sample
// then maps onto itself, read before written). Overlapping rows would let a
// later row read what an earlier one wrote: those, and any other overlap,
// go through staging.
bool CanMapDirectly(const ConversionJob& job, std::size_t rowLength)
{
    const Rect& r = job.rect;
    const std::uint64_t rowSpacing = job.inRowBytes < 0 ? 0 - static_cast<std::uint64_t>(job.inRowBytes)
                                                        : static_cast<std::uint64_t>(job.inRowBytes);
    const bool rowsApart = r.bottom - r.top == 1 || rowSpacing >= rowLength;
    if (job.inData == job.outData && job.inRowBytes == job.outRowBytes && job.inColumnBytes == job.outColumnBytes &&
        rowsApart)
        return true;
    const Extent in = RowsExtent(job.inData, job.inRowBytes, job.inColumnBytes, r, rowLength);
    const Extent out = RowsExtent(job.outData, job.outRowBytes, job.outColumnBytes, r, rowLength);
    return in.high <= out.low || out.high <= in.low;
}

struct Kernel;
// Maps `count` pixels; output pixels lie `outStep` bytes apart.
using MapProc = void (*)(const Kernel& k, const unsigned char* in, unsigned char* out, int32 count,
                         std::intptr_t outStep);

// What a block of pixels is mapped with, built once per run.
struct Kernel {
    Layout layout;
    int bytesPerSample = 1;
    std::intptr_t pixelStep = 0;    // input bytes per pixel: all `planes` samples
    const unsigned char* table = nullptr;
    unsigned colour[3] = {0, 0, 0};  // blended planes without an opacity plane
    MapProc map = nullptr;
    ChosenMap vector;  // the vector kernel that matched the table, if any
};

// One table lookup per pixel: the opacity sample picks the whole output
// pixel. Input and output pixels are both exactly `planes` samples here.
// Pairs of small pixels go out as one store, which roughly halves the time
// for 2- and 4-byte pixels.
template <typename Sample, typename Pixel>
void MapByOpacity(const Kernel& k, const unsigned char* in, unsigned char* out, int32 count, std::intptr_t)
{
    const Pixel* table = reinterpret_cast<const Pixel*>(k.table);
    const std::size_t alphaAt = sizeof(Pixel) - sizeof(Sample);
    const int group = sizeof(Pixel) <= 4 ? 2 : 1;
    int32 p = 0;
    for (; p + group <= count; p += group, in += group * sizeof(Pixel), out += group * sizeof(Pixel)) {
        Pixel pixels[group];
        for (int j = 0; j < group; ++j) {
            Sample a;
            std::memcpy(&a, in + j * sizeof(Pixel) + alphaAt, sizeof a);
            pixels[j] = table[a];
        }
        std::memcpy(out, pixels, sizeof pixels);
    }
    for (; p < count; ++p, in += sizeof(Pixel), out += sizeof(Pixel)) {
        Sample a;
        std::memcpy(&a, in + alphaAt, sizeof a);
        std::memcpy(out, &table[a], sizeof(Pixel));
    }
}

template <typename Sample>
void MapBySample(const Kernel& k, const unsigned char* in, unsigned char* out, int32 count, std::intptr_t outStep)
{
    const Sample* passThrough = reinterpret_cast<const Sample*>(k.table);
    const int colourPlanes = k.layout.colourPlanes;
    const int planeCount = k.layout.planeCount;
    Sample colour[3];
    for (int c = 0; c < colourPlanes; ++c) colour[c] = static_cast<Sample>(k.colour[c]);
    for (int32 p = 0; p < count; ++p, in += k.pixelStep, out += outStep) {
        std::memcpy(out, colour, colourPlanes * sizeof(Sample));
        for (int l = colourPlanes; l < planeCount; ++l) {
            Sample s;
            std::memcpy(&s, in + l * sizeof(Sample), sizeof s);
            std::memcpy(out + l * sizeof(Sample), &passThrough[s], sizeof s);
        }
    }
}

void MapByVector(const Kernel& k, const unsigned char* in, unsigned char* out, int32 count, std::intptr_t)
{
    k.vector.Map(k.table, in, out, count);
}

MapProc OpacityMapFor(int bytesPerSample, int planeCount)
{
    if (bytesPerSample == 1) return planeCount == 2 ? MapByOpacity<uint8_t, uint16> : MapByOpacity<uint8_t, uint32>;
    return planeCount == 2 ? MapByOpacity<uint16, uint32> : MapByOpacity<uint16, std::uint64_t>;
}

Kernel MakeKernel(const Layout& layout, int bytesPerSample, int planes, unsigned char* table,
                  const double fore[3], const double back[3], bool large)
{
    Kernel k;
    k.layout = layout;
    k.bytesPerSample = bytesPerSample;
    k.pixelStep = static_cast<std::intptr_t>(planes) * bytesPerSample;
    k.table = table;
    if (layout.planeCount == 0) return k;

    const int values = SampleValues(bytesPerSample);
    if (layout.alphaPlane >= 0) {
        const std::size_t pixelBytes = static_cast<std::size_t>(layout.planeCount) * bytesPerSample;
        const unsigned full = StoreSample(1.0f, bytesPerSample);
        for (int s = 0; s < values; ++s) {
            unsigned char* entry = table + s * pixelBytes;
            const float a = LoadSample(static_cast<unsigned>(s), bytesPerSample);
            for (int c = 0; c < layout.colourPlanes; ++c)
                PutSample(entry + c * bytesPerSample, StoreSample(Blend(a, fore[c], back[c]), bytesPerSample),
                          bytesPerSample);
            PutSample(entry + layout.alphaPlane * bytesPerSample, full, bytesPerSample);
        }
        k.map = OpacityMapFor(bytesPerSample, layout.planeCount);
        // The computed kernels start from the colours.
        k.vector = ChooseOpacityMap(table, bytesPerSample, static_cast<int>(pixelBytes), MapIsaCeiling(), large, fore, back);
        if (k.vector.Found()) k.map = MapByVector;
        return k;
    }

    for (int c = 0; c < layout.colourPlanes; ++c)
        k.colour[c] = StoreSample(Blend(1.0f, fore[c], back[c]), bytesPerSample);
    if (layout.planeCount > layout.colourPlanes)
        for (int s = 0; s < values; ++s)
            PutSample(table + s * bytesPerSample, StoreSample(LoadSample(static_cast<unsigned>(s), bytesPerSample),
                                                              bytesPerSample), bytesPerSample);
    k.map = bytesPerSample == 1 ? MapBySample<uint8_t> : MapBySample<uint16>;
    return k;
}

// The progress and cancel checks at every hundredth pixel, rows joined into
// one running pixel count. With a staging block, the pixels between two
// checks are mapped into it as the checks go. False if the user cancelled.
bool MapWithChecks(const ConversionJob& job, const Kernel& k, unsigned char* staged)
{
    const Rect& r = job.rect;
    const int32 width = static_cast<int32>(r.right) - r.left;
    const int32 total = width * (static_cast<int32>(r.bottom) - r.top);
    const std::intptr_t stagedPixelBytes = static_cast<std::intptr_t>(k.layout.planeCount) * k.bytesPerSample;
    if (staged == nullptr || k.map == nullptr) {
        for (int32 i = 0; i < total; i += checkInterval) {
            if (job.progress != nullptr) job.progress(i, total);
            if (job.abort != nullptr && job.abort()) return false;
        }
        return true;
    }
    int32 i = 0;
    int32 nextCheck = 0;
    for (int32 y = r.top; y < r.bottom; ++y) {
        const unsigned char* in = InRow(job, y);
        for (int32 x = 0; x < width;) {
            if (i == nextCheck) {
                if (job.progress != nullptr) job.progress(i, total);
                if (job.abort != nullptr && job.abort()) return false;
                nextCheck += checkInterval;
            }
            const int32 count = std::min(width - x, nextCheck - i);
            k.map(k, in, staged, count, stagedPixelBytes);
            in += count * k.pixelStep;
            staged += count * stagedPixelBytes;
            x += count;
            i += count;
        }
    }
    return true;
}

// Copies the staged output samples (planeCount per pixel, rows back to
// back) into outData; samples of planes planeCount and up stay as they are.
void StorePlanes(const ConversionJob& job, int bytesPerSample, int planeCount, const unsigned char* staged)
{
    const Rect& r = job.rect;
    const std::size_t width = static_cast<std::size_t>(static_cast<int32>(r.right) - r.left);
    const std::size_t stagedPixelBytes = static_cast<std::size_t>(planeCount) * bytesPerSample;
    const std::size_t pixelStep = static_cast<std::size_t>(job.planes) * bytesPerSample;
    const std::size_t rowBytes = width * stagedPixelBytes;
    for (int32 y = r.top; y < r.bottom; ++y, staged += rowBytes) {
        unsigned char* out = OutRow(job, y);
        if (pixelStep == stagedPixelBytes) {
            std::memcpy(out, staged, rowBytes);
        } else {
            for (std::size_t x = 0; x < width; ++x)
                std::memcpy(out + x * pixelStep, staged + x * stagedPixelBytes, stagedPixelBytes);
        }
    }
}

// Maps every pixel of inData into outData in one sweep, on the host's thread.
void MapIntoOutput(const ConversionJob& job, const Kernel& k)
{
    const Rect& r = job.rect;
    const int32 width = static_cast<int32>(r.right) - r.left;
    for (int32 y = r.top; y < r.bottom; ++y) k.map(k, InRow(job, y), OutRow(job, y), width, k.pixelStep);
}

}  // namespace

OSErr ConvertTransparencyToMask(const ConversionJob& job)
{
    const int bytesPerSample = BytesPerSample(job.mode);
    const int32 width = static_cast<int32>(job.rect.right) - job.rect.left;
    const int32 height = static_cast<int32>(job.rect.bottom) - job.rect.top;
    if (width <= 0 || height <= 0) return noErr;
    if (job.inData == nullptr || job.outData == nullptr) return filterBadParameters;

    // One block for the tables (and the staged output when the buffers
    // overlap), taken before the first callback so that running out of
    // memory changes nothing.
    const Layout layout = LayoutFor(job.mode, job.planes);
    const std::intptr_t pixelStep = static_cast<std::intptr_t>(job.planes) * bytesPerSample;
    const bool direct = layout.planeCount == 0 || CanMapDirectly(job, static_cast<std::size_t>(width) * pixelStep);
    const unsigned long long pixels = static_cast<unsigned long long>(width) * height;
    std::size_t workBytes = 0;
    unsigned char* work = nullptr;
    const bool fits = WorkBytes(layout, bytesPerSample, pixels, !direct, &workBytes);
    if (fits && workBytes > 0) work = static_cast<unsigned char*>(AllocateWork(workBytes));
    if (!fits || (workBytes > 0 && work == nullptr)) return memFullErr;
    unsigned char* staged = direct ? nullptr : work + TableBytes(layout, bytesPerSample);

    OSErr result = noErr;
    const bool large = pixels >= static_cast<unsigned long long>(streamingPixels);
    const Kernel kernel =
        MakeKernel(layout, bytesPerSample, job.planes, work, job.colours.fore, job.colours.back, large);
    if (!MapWithChecks(job, kernel, staged))
        result = userCanceledErr;
    else if (staged != nullptr)
        StorePlanes(job, bytesPerSample, layout.planeCount, staged);
    else if (kernel.map != nullptr)
        MapIntoOutput(job, kernel);
    if (work != nullptr) ReleaseWork(work);
    return result;
}

ConversionJob ConversionJobFromRecord(const FilterRecord& fr, const Rect& rect, HostKind kind, bool showProgress)
{
    ConversionJob job;
    job.inData = fr.inData;
    job.inRowBytes = fr.inRowBytes;
    job.inColumnBytes = fr.inColumnBytes;
    job.outData = fr.outData;
    job.outRowBytes = fr.outRowBytes;
    job.outColumnBytes = fr.outColumnBytes;
    job.rect = rect;
    job.mode = fr.imageMode;
    job.planes = fr.planes;
    job.colours = NormaliseHostColours(fr, kind);
    job.progress = showProgress ? fr.progressProc : nullptr;
    job.abort = fr.abortProc;
    return job;
}
