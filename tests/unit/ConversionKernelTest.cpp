// The table-driven kernel against the plane-by-plane one, on what the
// tables and the direct map bring in: blocks of 100 pixels across rows,
// odd widths and strides, 16-bit samples past full scale, planes 8 and up,
// overlapping and shared buffers, a cancel at the last check, its memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "base/Allocation.h"
#include "base/Noise.h"
#include "filter/Conversion.h"
#include "tests/common/ConversionJobs.h"
#include "tests/common/LiteralConversion.h"

using namespace host;

namespace {

std::vector<std::string> events;
int abortAt = -1;  // abortProc answers true from this call on (0 = first)
int abortCalls = 0;

void MF_CDECL LogProgress(int32 done, int32 total)
{
    events.push_back("progress " + std::to_string(done) + "/" + std::to_string(total));
}
Boolean MF_CDECL LogAbort()
{
    events.push_back("abort");
    return abortAt >= 0 && abortCalls++ >= abortAt;
}

enum class Buffers { apart, shared, overlapping };

struct Shape {
    const char* label;
    int16 mode;
    int planes, width, height, padding;
    Buffers buffers = Buffers::apart;
    friend void PrintTo(const Shape& s, std::ostream* os) { *os << s.label; }
};

struct Outcome {
    std::vector<unsigned char> memory;  // the whole host allocation after the run
    std::vector<std::string> events;
    int16 result;
};

using Kernel = OSErr (*)(const ConversionJob&);

// Lays out one host allocation holding inData and outData as `buffers`
// says, fills it with the same pseudo-random bytes every time (16-bit
// samples run over the whole 0..65535 range) and runs `kernel` on it.
Outcome RunOn(const Shape& s, Kernel kernel, int cancelAt = -1)
{
    const int bps = literal::BytesPerSample(s.mode);
    const int rowBytes = s.width * s.planes * bps + s.padding;
    // Up to the end of the last row: a negative padding makes rows overlap.
    const std::size_t bufferBytes = static_cast<std::size_t>(rowBytes) * (s.height - 1) +
                                    static_cast<std::size_t>(s.width * s.planes * bps + std::max(s.padding, 0));
    std::size_t outAt = bufferBytes;  // apart: out follows in
    if (s.buffers == Buffers::shared) outAt = 0;
    if (s.buffers == Buffers::overlapping) outAt = static_cast<std::size_t>(rowBytes) / 2 + bps;
    Outcome o;
    o.memory.resize(outAt + bufferBytes);
    unsigned state = 12345;
    for (unsigned char& b : o.memory) b = static_cast<unsigned char>(Noise(state));

    ConversionJob job =
        jobs::Whole(o.memory.data(), o.memory.data() + outAt, s.mode, s.planes, s.width, s.height, s.padding);
    job.progress = LogProgress;
    job.abort = LogAbort;
    FilterRecord colours = {};
    colours.foreground = {60000, 1234, 32768};
    colours.background = {77, 65535, 20000};
    job.colours = NormaliseHostColours(colours, hostOther);
    o.result = noErr;
    events.clear();
    abortAt = cancelAt;
    abortCalls = 0;
    o.result = kernel(job);
    o.events = events;
    return o;
}

void ExpectSameOutcome(const Shape& s, int cancelAt = -1)
{
    const Outcome want = RunOn(s, literal::ConvertTransparencyToMask, cancelAt);
    const Outcome got = RunOn(s, ConvertTransparencyToMask, cancelAt);
    EXPECT_EQ(got.result, want.result);
    EXPECT_EQ(got.events, want.events);
    ASSERT_EQ(got.memory.size(), want.memory.size());
    std::size_t firstDifference = got.memory.size();
    int differences = 0;
    for (std::size_t i = 0; i < got.memory.size(); ++i)
        if (got.memory[i] != want.memory[i] && differences++ == 0) firstDifference = i;
    EXPECT_EQ(differences, 0) << "first differing byte at " << firstDifference;
}

// ---- Same bytes, same callbacks as the plane-by-plane kernel ---------------

class SameAsPlanes : public testing::TestWithParam<Shape> {};

TEST_P(SameAsPlanes, WritesTheSameBytesAndMakesTheSameCalls) { ExpectSameOutcome(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Shapes, SameAsPlanes,
    testing::Values(
        // Blocks of 100 pixels that start and end mid-row, rows shorter and
        // longer than a block, totals on and just off a multiple of 100.
        Shape{"RGB8AlphaWidth7", plugInModeRGBColor, 4, 7, 43, 3},
        Shape{"RGB8AlphaWidth33Total990", plugInModeRGBColor, 4, 33, 30, 0},
        Shape{"RGB8AlphaWidth100", plugInModeRGBColor, 4, 100, 3, 1},
        Shape{"RGB8AlphaWidth101Total303", plugInModeRGBColor, 4, 101, 3, 5},
        Shape{"Gray8AlphaWidth199", plugInModeGrayScale, 2, 199, 4, 1},
        Shape{"Gray8AlphaOddPixelCount", plugInModeGrayScale, 2, 13, 9, 0},
        Shape{"Gray8NoAlphaWidth1", plugInModeGrayScale, 1, 1, 301, 0},
        Shape{"RGB8NoAlphaTotal200", plugInModeRGBColor, 3, 40, 5, 2},
        Shape{"RGB8FivePlanesOddStride", plugInModeRGBColor, 5, 23, 11, 7},
        // Planes 8 and up: not read, not written, every stride still whole.
        Shape{"RGB8NinePlanesOddStride", plugInModeRGBColor, 9, 17, 13, 3},
        Shape{"RGB8ElevenPlanes", plugInModeRGBColor, 11, 31, 7, 0},
        Shape{"RGB48TenPlanesOddStride", plugInModeRGB48, 10, 19, 11, 5},
        // 16-bit samples over the whole range, past 32768.
        Shape{"RGB48AlphaFullRange", plugInModeRGB48, 4, 256, 260, 2},
        Shape{"Gray16AlphaFullRange", plugInModeGray16, 2, 255, 257, 0},
        Shape{"Gray16AlphaOddPixelCount", plugInModeGray16, 2, 3, 67, 6},
        Shape{"RGB48NoAlphaFullRange", plugInModeRGB48, 3, 250, 263, 0},
        Shape{"RGB48FivePlanesFullRange", plugInModeRGB48, 5, 301, 217, 0},
        Shape{"Gray16ThreePlanesFullRange", plugInModeGray16, 3, 256, 256, 4},
        Shape{"CMYKPassesThrough", plugInModeCMYKColor, 4, 29, 7, 1},
        Shape{"RGBTwoPlanesPassesThrough", plugInModeRGBColor, 2, 31, 5, 0},
        // One buffer for both, and buffers that overlap half a row apart.
        Shape{"RGB8AlphaShared", plugInModeRGBColor, 4, 37, 9, 3, Buffers::shared},
        Shape{"RGB48FivePlanesShared", plugInModeRGB48, 5, 37, 9, 2, Buffers::shared},
        Shape{"RGB8AlphaOverlapping", plugInModeRGBColor, 4, 37, 9, 3, Buffers::overlapping},
        Shape{"Gray16NoAlphaOverlapping", plugInModeGray16, 1, 41, 7, 0, Buffers::overlapping},
        Shape{"RGB8TenPlanesOverlapping", plugInModeRGBColor, 10, 23, 9, 1, Buffers::overlapping},
        // One buffer whose rows overlap: later rows must still read what the
        // host delivered, not what earlier rows wrote.
        Shape{"Gray8NinePlanesSharedRowsOneByteApart", plugInModeGrayScale, 9, 39, 33, 1 - 39 * 9, Buffers::shared},
        Shape{"RGB8AlphaSharedRowsOverlapByAPixel", plugInModeRGBColor, 4, 30, 7, -4, Buffers::shared},
        Shape{"RGB48AlphaSharedZeroRowBytes", plugInModeRGB48, 4, 21, 6, -21 * 8, Buffers::shared}),
    [](const testing::TestParamInfo<Shape>& info) { return std::string(info.param.label); });

// ---- Cancels --------------------------------------------------------------

TEST(KernelCancel, AtEveryCheckLeavesTheOutputAsDelivered)
{
    struct Case {
        Shape shape;
        int cancelAt;
    } cases[] = {
        {{"201 pixels, the last check", plugInModeRGBColor, 4, 67, 3, 1}, 2},
        {{"300 pixels, the last check", plugInModeRGB48, 4, 30, 10, 0}, 2},
        {{"300 pixels, a middle check", plugInModeGrayScale, 2, 30, 10, 0}, 1},
        {{"one pixel, the only check", plugInModeGray16, 2, 1, 1, 0}, 0},
        {{"overlapping, the last check", plugInModeRGBColor, 4, 37, 9, 3, Buffers::overlapping}, 3},
        {{"shared, the last check", plugInModeRGBColor, 5, 37, 9, 3, Buffers::shared}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape.label);
        const Outcome o = RunOn(c.shape, ConvertTransparencyToMask, c.cancelAt);
        EXPECT_EQ(o.result, userCanceledErr);
        EXPECT_EQ(o.events.back(), "abort");
        EXPECT_EQ(static_cast<int>(o.events.size()), 2 * (c.cancelAt + 1));
        // The same pseudo-random fill, so the allocation must be exactly as filled.
        const Outcome fresh = RunOn(c.shape, [](const ConversionJob&) -> OSErr { return noErr; });
        EXPECT_EQ(o.memory, fresh.memory);
        ExpectSameOutcome(c.shape, c.cancelAt);
    }
}

// ---- Work memory -----------------------------------------------------------

struct Counted {
    long long live = 0, peak = 0;
    int blocks = 0;
    int failAt = -1;  // the allocation that fails (0 = first), -1 none
    int allocations = 0;
    std::map<void*, std::size_t> sizes;
} counted;

// Attached to the module's allocation seam for the tests of this group.
const AllocationObserver countingObserver = {
    [](std::size_t) { return counted.failAt >= 0 && counted.allocations++ >= counted.failAt; },
    [](void* block, std::size_t bytes) {
        counted.sizes[block] = bytes;
        counted.live += static_cast<long long>(bytes);
        counted.peak = std::max(counted.peak, counted.live);
        ++counted.blocks;
    },
    [](void* block) {
        counted.live -= static_cast<long long>(counted.sizes[block]);
        counted.sizes.erase(block);
        --counted.blocks;
    },
};

class CountedMemory : public testing::Test {
protected:
    void SetUp() override
    {
        allocationObserver = &countingObserver;
        counted = Counted();
    }
    void TearDown() override { allocationObserver = nullptr; }
};

TEST_F(CountedMemory, SeparateBuffersNeedOnlyTablesWhateverTheSize)
{
    struct Case {
        const char* label;
        int16 mode;
        int planes;
        long long most;  // tables for every sample value
    } cases[] = {
        {"RGB8 alpha", plugInModeRGBColor, 4, 256 * 4},
        {"Gray8 alpha", plugInModeGrayScale, 2, 256 * 2},
        {"RGB48 alpha", plugInModeRGB48, 4, 65536 * 8},
        {"RGB48 eleven planes", plugInModeRGB48, 11, 65536 * 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        long long peaks[2] = {};
        const int sides[2] = {40, 400};
        for (int k = 0; k < 2; ++k) {
            counted = Counted();
            const Outcome o = RunOn({"", c.mode, c.planes, sides[k], sides[k], 1}, ConvertTransparencyToMask);
            EXPECT_EQ(o.result, noErr);
            EXPECT_EQ(counted.live, 0) << "kept after the pass";
            EXPECT_EQ(counted.blocks, 0);
            peaks[k] = counted.peak;
        }
        EXPECT_EQ(peaks[0], peaks[1]) << "work memory grew with the image";
        EXPECT_GT(peaks[1], 0);
        EXPECT_LE(peaks[1], c.most);
    }
}

TEST_F(CountedMemory, OverlappingBuffersStageOneCopyOfTheOutput)
{
    const Shape s = {"", plugInModeRGBColor, 4, 300, 200, 3, Buffers::overlapping};
    const Outcome o = RunOn(s, ConvertTransparencyToMask);
    EXPECT_EQ(o.result, noErr);
    const long long oneCopy = 300LL * 200 * 4;
    EXPECT_GE(counted.peak, oneCopy);
    EXPECT_LE(counted.peak, oneCopy + 256 * 4 + 16);
    EXPECT_EQ(counted.live, 0);
}

TEST_F(CountedMemory, NoMemoryChangesNothingAndCallsNothing)
{
    const Shape shapes[] = {
        {"apart", plugInModeRGBColor, 4, 30, 20, 1},
        {"overlapping", plugInModeRGB48, 4, 30, 20, 1, Buffers::overlapping},
        {"no blend", plugInModeCMYKColor, 5, 30, 20, 1},
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.label);
        counted = Counted();
        counted.failAt = 0;
        const Outcome o = RunOn(s, ConvertTransparencyToMask);
        const Outcome fresh = RunOn(s, [](const ConversionJob&) -> OSErr { return noErr; });
        EXPECT_EQ(o.result, memFullErr);
        EXPECT_TRUE(o.events.empty());
        EXPECT_EQ(o.memory, fresh.memory);
        EXPECT_EQ(counted.live, 0);
    }
}

TEST_F(CountedMemory, CancelReleasesEverything)
{
    const Shape shapes[] = {
        {"apart", plugInModeRGBColor, 4, 30, 20, 1},
        {"overlapping", plugInModeRGBColor, 4, 30, 20, 1, Buffers::overlapping},
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.label);
        counted = Counted();
        EXPECT_EQ(RunOn(s, ConvertTransparencyToMask, 3).result, userCanceledErr);
        EXPECT_GT(counted.peak, 0);
        EXPECT_EQ(counted.live, 0);
        EXPECT_EQ(counted.blocks, 0);
    }
}

}  // namespace
