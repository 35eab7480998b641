// The conversion kernel under hostile records: any geometry (empty,
// inverted, off-origin), any mode and plane count, row and column strides
// that pad, vanish, run backwards or make rows overlap, input and output
// apart, shared or overlapping, a cancel at any check, a refused work
// block. Every sample is checked against the reference arithmetic, every
// other byte of the host's memory must keep its value, and the callbacks
// and result must be exactly those the record calls for.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "base/Allocation.h"
#include "filter/Conversion.h"
#include "filter/MapKernelsInternal.h"
#include "tests/common/FuzzSupport.h"
#include "tests/common/ReferenceMask.h"

using namespace host;

namespace {

// ---- What the host sees of the run ----------------------------------------

struct Call {
    bool progress;  // false: abortProc
    int32 done, total;
    bool operator==(const Call& o) const { return progress == o.progress && done == o.done && total == o.total; }
};

std::vector<Call> calls;
int abortCalls = 0;
int cancelAtCheck = -1;  // abortProc answers true at this call (0 = first); -1 never

void MF_CDECL RecordProgress(int32 done, int32 total) { calls.push_back({true, done, total}); }
Boolean MF_CDECL RecordAbort()
{
    calls.push_back({false, 0, 0});
    return abortCalls++ == cancelAtCheck ? 1 : 0;
}

// The work block: refused when the run says so, every block accounted for.
bool refuseWork = false;
int workRequests = 0;
std::map<void*, std::size_t> liveBlocks;

bool Refuse(std::size_t) { return ++workRequests, refuseWork; }
void Allocated(void* address, std::size_t bytes) { liveBlocks[address] = bytes; }
void Released(void* address)
{
    if (liveBlocks.erase(address) != 1) Fail("released a block that was not allocated");
}
const AllocationObserver observer = {Refuse, Allocated, Released};

// ---- Host memory ------------------------------------------------------------

// One heap block of exactly the bytes a buffer layout reaches (plus chosen
// slack), so that AddressSanitizer sees any access beyond them.
struct Arena {
    unsigned char* base = nullptr;
    std::size_t size = 0;
    std::vector<unsigned char> before;  // contents before the run
};

// How one host buffer addresses its pixels.
struct Layout {
    int32 rowBytes = 0, columnBytes = 0;
};

struct Geometry {
    Rect r;
    int32 width, height;
    int bps, planes, planeCount;
    std::intptr_t pixelStep;
    bool touches;  // any sample read or written at all
};

std::intptr_t RowOffset(const Geometry& g, const Layout& l, int32 y)
{
    return static_cast<std::intptr_t>(y) * l.rowBytes + static_cast<std::intptr_t>(g.r.left) * l.columnBytes;
}

// Offsets from the buffer address of the first and one past the last byte
// of any sample the pass may touch.
void Reach(const Geometry& g, const Layout& l, std::intptr_t* low, std::intptr_t* high)
{
    *low = 0;
    *high = 0;
    if (!g.touches) return;
    bool first = true;
    for (int32 y = g.r.top; y < g.r.bottom; ++y) {
        const std::intptr_t start = RowOffset(g, l, y);
        const std::intptr_t end = start + (g.width - 1) * g.pixelStep + static_cast<std::intptr_t>(g.planeCount) * g.bps;
        if (first || start < *low) *low = start;
        if (first || end > *high) *high = end;
        first = false;
    }
}

unsigned char* Offset(unsigned char* p, std::intptr_t by)
{
    return reinterpret_cast<unsigned char*>(reinterpret_cast<std::uintptr_t>(p) + static_cast<std::uintptr_t>(by));
}

// Where `address` lies among the arenas: arena index and offset.
struct Place {
    std::size_t arena, at;
};
Place Locate(const std::vector<Arena>& arenas, const unsigned char* address, std::size_t bytes)
{
    const auto a = reinterpret_cast<std::uintptr_t>(address);
    for (std::size_t i = 0; i < arenas.size(); ++i) {
        const auto b = reinterpret_cast<std::uintptr_t>(arenas[i].base);
        if (a >= b && a + bytes <= b + arenas[i].size) return {i, static_cast<std::size_t>(a - b)};
    }
    Fail("a sample at %p lies outside every buffer the harness made", static_cast<const void*>(address));
}

unsigned ReadSample(const std::vector<unsigned char>& bytes, std::size_t at, int bps)
{
    if (bps == 1) return bytes[at];
    uint16 s;
    std::memcpy(&s, &bytes[at], sizeof s);
    return s;
}

void WriteSample(std::vector<unsigned char>& bytes, std::size_t at, unsigned value, int bps)
{
    if (bps == 1) {
        bytes[at] = static_cast<unsigned char>(value);
    } else {
        const uint16 s = static_cast<uint16>(value);
        std::memcpy(&bytes[at], &s, sizeof s);
    }
}

// ---- Choices from the input -------------------------------------------------

int16 ChooseMode(FuzzedDataProvider& in)
{
    static const int16 modes[] = {plugInModeGrayScale, plugInModeRGBColor, plugInModeGray16, plugInModeRGB48,
                                  plugInModeBitmap, plugInModeIndexedColor, plugInModeCMYKColor, plugInModeLabColor};
    const int pick = in.ConsumeIntegralInRange(0, 9);
    if (pick < 8) return modes[pick];
    return in.ConsumeIntegral<int16>();  // anything at all
}

// Row bytes for a row of `exact` bytes: exact, padded, odd, none, shorter
// than the row (rows overlap), backwards.
int32 ChooseRowBytes(FuzzedDataProvider& in, int32 exact)
{
    switch (in.ConsumeIntegralInRange(0, 6)) {
        case 0: return exact;
        case 1: return exact + in.ConsumeIntegralInRange(1, 9);
        case 2: return in.ConsumeIntegralInRange(0, 3) * 2 + 1;
        case 3: return 0;
        case 4: return exact - in.ConsumeIntegralInRange(1, exact > 1 ? exact - 1 : 1);
        case 5: return -(exact + in.ConsumeIntegralInRange(0, 5));
        default: return in.ConsumeIntegralInRange(-200, 200);
    }
}

Layout ChooseLayout(FuzzedDataProvider& in, const Geometry& g)
{
    Layout l;
    const int32 exact = g.width > 0 ? static_cast<int32>(g.width * g.pixelStep) : 0;
    l.rowBytes = ChooseRowBytes(in, exact);
    l.columnBytes = in.ConsumeBool() ? static_cast<int32>(g.pixelStep) : in.ConsumeIntegralInRange(-9, 25);
    return l;
}

enum class Buffers { apart, shared, overlapping };

}  // namespace

// The kernels' Windows edge: no cap, so the processor's own set runs.
int IsaCeilingSetting() { return -1; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);

    // The record.
    FilterRecord fr = {};
    fr.imageMode = ChooseMode(in);
    int planes = in.ConsumeIntegralInRange(-3, 12);
    int32 maxSide = 64;
    if (in.ConsumeIntegralInRange(0, 15) == 0) {  // plane counts far out of range, on few pixels
        static const int extremes[] = {INT16_MIN, -1, 9, 255, 1000, INT16_MAX};
        planes = extremes[in.ConsumeIntegralInRange(0, 5)];
        maxSide = 3;
    }
    fr.planes = static_cast<int16>(planes);

    Rect r;
    r.top = static_cast<int16>(in.ConsumeIntegralInRange(-2, 3));
    r.left = static_cast<int16>(in.ConsumeIntegralInRange(-2, 3));
    r.bottom = static_cast<int16>(r.top + in.ConsumeIntegralInRange(-3, maxSide));
    r.right = static_cast<int16>(r.left + in.ConsumeIntegralInRange(-3, maxSide));
    if (in.ConsumeIntegralInRange(0, 15) == 0) {  // the 16-bit limits, never a positive area
        static const int16 limits[] = {INT16_MIN, INT16_MIN + 1, -1, 0, 1, INT16_MAX - 1, INT16_MAX};
        const int16 a = limits[in.ConsumeIntegralInRange(0, 6)], b = limits[in.ConsumeIntegralInRange(0, 6)];
        if (in.ConsumeBool()) r.top = a, r.bottom = b < a ? b : a;
        else r.left = a, r.right = b < a ? b : a;
    }

    Geometry g;
    g.r = r;
    g.width = static_cast<int32>(r.right) - r.left;
    g.height = static_cast<int32>(r.bottom) - r.top;
    g.bps = reference::IsSixteenBit(fr.imageMode) ? 2 : 1;
    g.planes = planes;
    g.planeCount = planes < 0 ? 0 : (planes > 8 ? 8 : planes);
    g.pixelStep = static_cast<std::intptr_t>(planes) * g.bps;
    g.touches = g.width > 0 && g.height > 0 && g.planeCount > 0;

    const Layout inLayout = ChooseLayout(in, g);
    Buffers buffers = static_cast<Buffers>(in.ConsumeIntegralInRange(0, 2));
    Layout outLayout = inLayout;
    if (buffers == Buffers::apart || in.ConsumeBool()) outLayout = ChooseLayout(in, g);
    const std::intptr_t overlapBy = buffers == Buffers::overlapping ? in.ConsumeIntegralInRange(-300, 300) : 0;
    const bool nullIn = in.ConsumeIntegralInRange(0, 31) == 0;
    const bool nullOut = in.ConsumeIntegralInRange(0, 31) == 0;
    const std::size_t slackBefore = in.ConsumeIntegralInRange(0, 3), slackAfter = in.ConsumeIntegralInRange(0, 3);

    fr.foreground = {in.ConsumeIntegral<uint16>(), in.ConsumeIntegral<uint16>(), in.ConsumeIntegral<uint16>()};
    fr.background = {in.ConsumeIntegral<uint16>(), in.ConsumeIntegral<uint16>(), in.ConsumeIntegral<uint16>()};
    static const HostKind kinds[] = {hostOther, hostFireworks, hostPhotoshop, hostPremiere, hostAfterEffects};
    const HostKind kind = kinds[in.ConsumeIntegralInRange(0, 4)];
    const bool showProgress = in.ConsumeBool();
    fr.progressProc = in.ConsumeIntegralInRange(0, 7) == 0 ? nullptr : RecordProgress;
    fr.abortProc = in.ConsumeIntegralInRange(0, 7) == 0 ? nullptr : RecordAbort;
    cancelAtCheck = in.ConsumeBool() ? -1 : in.ConsumeIntegralInRange(0, 45);
    refuseWork = in.ConsumeIntegralInRange(0, 7) == 0;
    const int16 resultBefore = in.ConsumeBool() ? noErr : in.ConsumeIntegral<int16>();
    const std::vector<std::uint8_t> fill = in.ConsumeRemainingBytes<std::uint8_t>();

    // The host's memory: one arena per buffer, or one for both.
    std::intptr_t inLow, inHigh, outLow, outHigh;
    Reach(g, inLayout, &inLow, &inHigh);
    Reach(g, outLayout, &outLow, &outHigh);
    std::vector<Arena> arenas;
    auto makeArena = [&](std::intptr_t low, std::intptr_t high) {
        Arena a;
        a.size = static_cast<std::size_t>(high - low) + slackBefore + slackAfter;
        if (a.size == 0) a.size = 1;
        a.base = static_cast<unsigned char*>(std::malloc(a.size));
        if (a.base == nullptr) Fail("no memory for a %zu-byte buffer", a.size);
        arenas.push_back(a);
        // The buffer address, `low` bytes before the first byte reached.
        return Offset(a.base, static_cast<std::intptr_t>(slackBefore) - low);
    };
    if (buffers == Buffers::apart) {
        fr.inData = makeArena(inLow, inHigh);
        fr.outData = makeArena(outLow, outHigh);
    } else {
        // outData lies overlapBy bytes after inData (0: the same address).
        const std::intptr_t low = std::min(inLow, outLow + overlapBy), high = std::max(inHigh, outHigh + overlapBy);
        unsigned char* at = makeArena(std::min<std::intptr_t>(low, 0), std::max<std::intptr_t>(high, 0));
        fr.inData = at;
        fr.outData = Offset(at, overlapBy);
    }
    fr.inRowBytes = inLayout.rowBytes;
    fr.inColumnBytes = inLayout.columnBytes;
    fr.outRowBytes = outLayout.rowBytes;
    fr.outColumnBytes = outLayout.columnBytes;
    std::size_t k = 0;
    for (Arena& a : arenas) {
        for (std::size_t i = 0; i < a.size; ++i, ++k)
            a.base[i] = fill.empty() ? static_cast<unsigned char>(k * 37 + 11) : fill[k % fill.size()];
        a.before.assign(a.base, a.base + a.size);
    }
    unsigned char* const inData = static_cast<unsigned char*>(fr.inData);
    unsigned char* const outData = static_cast<unsigned char*>(fr.outData);
    if (nullIn) fr.inData = nullptr;
    if (nullOut) fr.outData = nullptr;

    // The run.
    calls.clear();
    abortCalls = 0;
    workRequests = 0;
    liveBlocks.clear();
    const ConversionJob job = ConversionJobFromRecord(fr, r, kind, showProgress);
    allocationObserver = &observer;
    const OSErr answer = ConvertTransparencyToMask(job);
    allocationObserver = nullptr;
    // As the Continue handler does: a pass that succeeds leaves the result.
    int16 result = resultBefore;
    if (answer != noErr) result = answer;

    if (!liveBlocks.empty()) Fail("%zu work block(s) left allocated", liveBlocks.size());
    if (workRequests > 1) Fail("asked for %d work blocks, expected at most one", workRequests);
    if (workRequests > 0 && (g.width <= 0 || g.height <= 0 || nullIn || nullOut))
        Fail("asked for a work block for a run with nothing to do");

    // What the record calls for.
    bool runs = g.width > 0 && g.height > 0;
    int16 expectedResult = resultBefore;
    if (runs && (nullIn || nullOut)) {
        expectedResult = filterBadParameters;
        runs = false;
    } else if (runs && refuseWork && workRequests == 1) {
        expectedResult = memFullErr;
        runs = false;
    }
    std::vector<Call> expectedCalls;
    bool cancelled = false;
    if (runs) {
        const int32 total = g.width * g.height;
        for (int32 i = 0, check = 0; i < total && !cancelled; i += 100, ++check) {
            if (showProgress && fr.progressProc != nullptr) expectedCalls.push_back({true, i, total});
            if (fr.abortProc != nullptr) {
                expectedCalls.push_back({false, 0, 0});
                cancelled = check == cancelAtCheck;
            }
        }
        if (cancelled) expectedResult = userCanceledErr;
    }
    if (!(calls == expectedCalls))
        Fail("%zu callbacks made, %zu expected (mode %d, planes %d, %dx%d)", calls.size(), expectedCalls.size(),
             fr.imageMode, planes, g.width, g.height);
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (!(calls[i] == expectedCalls[i]))
            Fail("callback %zu differs: %s(%d, %d), expected %s(%d, %d)", i, calls[i].progress ? "progress" : "abort",
                 calls[i].done, calls[i].total, expectedCalls[i].progress ? "progress" : "abort",
                 expectedCalls[i].done, expectedCalls[i].total);
    if (result != expectedResult) Fail("result %d, expected %d", result, expectedResult);

    // The host's memory after the run: as before, except for every sample of
    // planes below 8 of every pixel, written in row and pixel order from the
    // input as it was before the run.
    std::vector<std::vector<unsigned char>> expected;
    for (const Arena& a : arenas) expected.push_back(a.before);
    if (runs && !cancelled && g.touches) {
        const reference::Colour fore = {fr.foreground.red, fr.foreground.green, fr.foreground.blue};
        const reference::Colour back = {fr.background.red, fr.background.green, fr.background.blue};
        for (int32 y = r.top; y < r.bottom; ++y) {
            for (int32 x = 0; x < g.width; ++x) {
                const std::intptr_t step = x * g.pixelStep;
                unsigned pixel[8] = {};
                for (int l = 0; l < g.planeCount; ++l) {
                    const Place p = Locate(arenas, Offset(inData, RowOffset(g, inLayout, y) + step + l * g.bps), g.bps);
                    pixel[l] = ReadSample(arenas[p.arena].before, p.at, g.bps);
                }
                for (int l = 0; l < g.planeCount; ++l) {
                    const Place p = Locate(arenas, Offset(outData, RowOffset(g, outLayout, y) + step + l * g.bps), g.bps);
                    const unsigned v = reference::ExpectedSample(fr.imageMode, planes, l, pixel, 0, fore, back,
                                                                 kind == hostFireworks);
                    WriteSample(expected[p.arena], p.at, v, g.bps);
                }
            }
        }
    }
    for (std::size_t i = 0; i < arenas.size(); ++i)
        for (std::size_t b = 0; b < arenas[i].size; ++b)
            if (arenas[i].base[b] != expected[i][b])
                Fail("byte %zu of buffer %zu is %u, expected %u (was %u); mode %d, planes %d, %dx%d at %d,%d, "
                     "buffers %d by %ld, in rows %d cols %d, out rows %d cols %d, result %d",
                     b, i, arenas[i].base[b], expected[i][b], arenas[i].before[b], fr.imageMode, planes, g.width,
                     g.height, r.left, r.top, static_cast<int>(buffers), static_cast<long>(overlapBy),
                     inLayout.rowBytes, inLayout.columnBytes, outLayout.rowBytes, outLayout.columnBytes, result);

    for (Arena& a : arenas) std::free(a.base);
    return 0;
}
