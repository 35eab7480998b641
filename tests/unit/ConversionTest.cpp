// The conversion pass against the reference arithmetic, natively.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "filter/Conversion.h"
#include "tests/common/ConversionJobs.h"
#include "tests/common/ReferenceMask.h"

using namespace host;

namespace {

struct Calls {
    std::vector<std::pair<int32, int32>> progress;
    std::vector<std::string> order;
    int aborts = 0;
    int abortAt = -1;  // answer true from this check on
} calls;

void MF_CDECL RecordProgress(int32 done, int32 total)
{
    calls.progress.emplace_back(done, total);
    calls.order.push_back("progress " + std::to_string(done));
}
Boolean MF_CDECL RecordAbort()
{
    calls.order.push_back("abort");
    const int n = calls.aborts++;
    return calls.abortAt >= 0 && n >= calls.abortAt;
}

// A host's worth of record and buffers for one pass.
struct Pass {
    ConversionJob job = {};
    RGBColor foreground = {65535, 0, 0};
    RGBColor background = {0, 0, 65535};
    HostKind kind = hostOther;
    int16 result = noErr;
    std::vector<unsigned char> in, out, delivered;
    int width, height, planes, bps, rowBytes;

    Pass(int16 mode, int w, int h, int p, int padding = 0) : width(w), height(h), planes(p)
    {
        bps = reference::IsSixteenBit(mode) ? 2 : 1;
        rowBytes = w * p * bps + padding;
        in.assign(static_cast<size_t>(rowBytes) * h, 0);
        out.assign(in.size(), 0x5A);
        job = jobs::Whole(nullptr, nullptr, mode, p, w, h, padding);  // the buffers once filled: Run
        job.abort = RecordAbort;
        job.progress = RecordProgress;
        calls = Calls();
    }
    size_t At(int x, int y, int l) const { return static_cast<size_t>(y) * rowBytes + (x * planes + l) * bps; }
    unsigned Get(const std::vector<unsigned char>& b, int x, int y, int l) const
    {
        if (bps == 1) return b[At(x, y, l)];
        uint16 v;
        std::memcpy(&v, &b[At(x, y, l)], 2);
        return v;
    }
    void Set(int x, int y, int l, unsigned v)
    {
        if (bps == 1) in[At(x, y, l)] = static_cast<unsigned char>(v);
        else {
            uint16 s = static_cast<uint16>(v);
            std::memcpy(&in[At(x, y, l)], &s, 2);
        }
    }
    void Run()
    {
        job.inData = in.data();
        job.outData = out.data();
        delivered = out;
        Convert();
    }
    void Convert()
    {
        FilterRecord fr = {};
        fr.foreground = foreground;
        fr.background = background;
        job.colours = NormaliseHostColours(fr, kind);
        result = ConvertTransparencyToMask(job);
    }
    // Compares every sample with the reference; padding must be untouched.
    void ExpectMatchesReference(bool fireworks = false) const
    {
        const reference::Colour f = {foreground.red, foreground.green, foreground.blue};
        const reference::Colour b = {background.red, background.green, background.blue};
        std::vector<unsigned> pixel(planes);
        int mismatches = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                for (int l = 0; l < planes; ++l) pixel[l] = Get(in, x, y, l);
                for (int l = 0; l < planes; ++l) {
                    const unsigned want = reference::ExpectedSample(job.mode, planes, l, pixel.data(),
                                                                    Get(delivered, x, y, l), f, b, fireworks);
                    const unsigned got = Get(out, x, y, l);
                    if (got != want && ++mismatches <= 5)
                        ADD_FAILURE() << "pixel " << x << "," << y << " plane " << l << ": got " << got
                                      << ", want " << want;
                }
            }
        for (int y = 0; y < height; ++y)
            for (size_t k = static_cast<size_t>(width) * planes * bps; k < static_cast<size_t>(rowBytes); ++k)
                ASSERT_EQ(out[static_cast<size_t>(y) * rowBytes + k], 0x5A) << "row padding written";
        EXPECT_EQ(mismatches, 0);
    }
};

// ---- Every sample value against the reference ----------------------------

struct GoldenCase {
    const char* label;
    int16 mode;
    int planes;
    int padding;
    RGBColor fore, back;
    friend void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.label; }
};

class GoldenTest : public testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenTest, EverySampleValueMatchesReference)
{
    const GoldenCase& c = GetParam();
    const bool sixteen = reference::IsSixteenBit(c.mode);
    // One pixel per sample value; 16-bit runs past full scale to 65535.
    const int values = sixteen ? 65536 : 256;
    const int width = sixteen ? 256 : 16;
    Pass p(c.mode, width, values / width, c.planes, c.padding);
    p.foreground = c.fore;
    p.background = c.back;
    for (int i = 0; i < values; ++i)
        for (int l = 0; l < c.planes; ++l)
            p.Set(i % width, i / width, l, l == c.planes - 1 ? i : (i * 7 + l * 31) % values);
    p.Run();
    EXPECT_EQ(p.result, noErr);
    p.ExpectMatchesReference();
}

INSTANTIATE_TEST_SUITE_P(
    Modes, GoldenTest,
    testing::Values(
        GoldenCase{"Gray8Alpha", plugInModeGrayScale, 2, 0, {65535, 0, 0}, {0, 0, 0}},
        GoldenCase{"Gray8AlphaMidColours", plugInModeGrayScale, 2, 3, {40000, 1, 2}, {12345, 3, 4}},
        GoldenCase{"Gray8NoAlpha", plugInModeGrayScale, 1, 0, {0, 0, 0}, {30000, 0, 0}},
        GoldenCase{"RGB8Alpha", plugInModeRGBColor, 4, 0, {65535, 0, 0}, {0, 0, 65535}},
        GoldenCase{"RGB8AlphaPadded", plugInModeRGBColor, 4, 5, {1000, 33000, 65535}, {65535, 20000, 7}},
        GoldenCase{"RGB8NoAlpha", plugInModeRGBColor, 3, 0, {65535, 65535, 65535}, {100, 200, 300}},
        GoldenCase{"RGB8FivePlanes", plugInModeRGBColor, 5, 0, {65535, 0, 0}, {0, 65535, 0}},
        GoldenCase{"RGB8TenPlanes", plugInModeRGBColor, 10, 2, {0, 65535, 0}, {65535, 0, 65535}},
        GoldenCase{"Gray16Alpha", plugInModeGray16, 2, 0, {65535, 0, 0}, {32768, 0, 0}},
        GoldenCase{"Gray16NoAlpha", plugInModeGray16, 1, 2, {65535, 0, 0}, {12345, 0, 0}},
        GoldenCase{"RGB48Alpha", plugInModeRGB48, 4, 0, {65535, 0, 0}, {0, 0, 65535}},
        GoldenCase{"RGB48AlphaOddColours", plugInModeRGB48, 4, 6, {1, 65534, 32767}, {54321, 2, 32768}},
        GoldenCase{"RGB48NoAlpha", plugInModeRGB48, 3, 0, {0, 0, 0}, {65535, 32768, 1}},
        GoldenCase{"RGB48FivePlanes", plugInModeRGB48, 5, 0, {65535, 65535, 0}, {0, 0, 65535}},
        GoldenCase{"RGB48NinePlanes", plugInModeRGB48, 9, 0, {65535, 0, 0}, {0, 65535, 0}},
        GoldenCase{"OtherModeIsLeftAsIs", plugInModeCMYKColor, 5, 1, {65535, 0, 0}, {0, 0, 65535}},
        GoldenCase{"RGBWithOnePlaneIsLeftAsIs", plugInModeRGBColor, 1, 0, {65535, 0, 0}, {0, 0, 65535}}),
    [](const testing::TestParamInfo<GoldenCase>& info) { return std::string(info.param.label); });

// ---- The host's colours on its own scale ------------------------------------

TEST(HostColours, EachKindReadsItsOwnScale)
{
    struct Case {
        const char* label;
        HostKind kind;
        RGBColor fore, back;
        double wantFore[3], wantBack[3];
    } cases[] = {
        {"other, full and empty", hostOther, {65535, 0, 32768}, {0, 65535, 13107}, {1, 0, 32768 / 65535.0},
         {0, 1, 0.2}},
        {"photoshop", hostPhotoshop, {65535, 65535, 65535}, {255, 0, 0}, {1, 1, 1}, {255 / 65535.0, 0, 0}},
        {"premiere", hostPremiere, {0, 0, 0}, {65535, 0, 0}, {0, 0, 0}, {1, 0, 0}},
        {"after effects", hostAfterEffects, {1, 2, 3}, {4, 5, 6}, {1 / 65535.0, 2 / 65535.0, 3 / 65535.0},
         {4 / 65535.0, 5 / 65535.0, 6 / 65535.0}},
        {"fireworks, 0..255", hostFireworks, {255, 0, 51}, {0, 255, 128}, {1, 0, 0.2}, {0, 1, 128 / 255.0}},
        // Fireworks takes the fields as they come: out-of-scale values stay out.
        {"fireworks, past 255", hostFireworks, {510, 0, 0}, {65535, 0, 0}, {2, 0, 0}, {257, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FilterRecord fr = {};  // foreColor and backColor left zero
        fr.foreground = c.fore;
        fr.background = c.back;
        const HostColours h = NormaliseHostColours(fr, c.kind);
        for (int i = 0; i < 3; ++i) {
            EXPECT_DOUBLE_EQ(h.fore[i], c.wantFore[i]) << "foreground " << i;
            EXPECT_DOUBLE_EQ(h.back[i], c.wantBack[i]) << "background " << i;
        }
    }
}

TEST(Conversion, FireworksReadsColoursOnEightBitScale)
{
    Pass p(plugInModeRGBColor, 256, 1, 4);
    p.kind = hostFireworks;
    p.foreground = {255, 0, 0};
    p.background = {0, 0, 255};
    for (int i = 0; i < 256; ++i) p.Set(i, 0, 3, i);
    p.Run();
    p.ExpectMatchesReference(true);
    EXPECT_EQ(p.Get(p.out, 0, 0, 0), 255u);
    EXPECT_EQ(p.Get(p.out, 255, 0, 2), 255u);
}

// ---- The worked examples, exactly ------------------------------------------

TEST(Conversion, WorkedExampleRGB8)
{
    struct Row {
        unsigned alpha, red, green, blue;
    } rows[] = {{0, 255, 0, 0}, {64, 191, 0, 64}, {128, 127, 0, 128}, {255, 0, 0, 255}};
    Pass p(plugInModeRGBColor, 4, 1, 4);
    for (int x = 0; x < 4; ++x) {
        p.Set(x, 0, 0, 77);  // the old colour plays no part
        p.Set(x, 0, 3, rows[x].alpha);
    }
    p.Run();
    for (int x = 0; x < 4; ++x) {
        SCOPED_TRACE("transparency " + std::to_string(rows[x].alpha));
        EXPECT_EQ(p.Get(p.out, x, 0, 0), rows[x].red);
        EXPECT_EQ(p.Get(p.out, x, 0, 1), rows[x].green);
        EXPECT_EQ(p.Get(p.out, x, 0, 2), rows[x].blue);
        EXPECT_EQ(p.Get(p.out, x, 0, 3), 255u);
    }
}

TEST(Conversion, WorkedExampleGray16)
{
    struct Row {
        uint16 backRed;
        unsigned alpha, gray;
    } rows[] = {{0, 8192, 24576}, {32768, 8192, 28672}, {0, 32768, 0}, {32768, 32768, 16384}, {0, 0, 32768}};
    for (const Row& r : rows) {
        SCOPED_TRACE("background " + std::to_string(r.backRed) + ", transparency " + std::to_string(r.alpha));
        Pass p(plugInModeGray16, 1, 1, 2);
        p.foreground = {65535, 0, 0};
        p.background = {r.backRed, 0, 0};
        p.Set(0, 0, 1, r.alpha);
        p.Run();
        EXPECT_EQ(p.Get(p.out, 0, 0, 0), r.gray);
        EXPECT_EQ(p.Get(p.out, 0, 0, 1), 32768u);
    }
}

// ---- Callbacks, cancel and refusals ----------------------------------------

TEST(Conversion, ChecksEveryHundredthPixelOf250)
{
    Pass p(plugInModeRGBColor, 25, 10, 4);
    p.Run();
    const std::vector<std::pair<int32, int32>> want = {{0, 250}, {100, 250}, {200, 250}};
    EXPECT_EQ(calls.progress, want);
    const std::vector<std::string> order = {"progress 0", "abort", "progress 100", "abort", "progress 200", "abort"};
    EXPECT_EQ(calls.order, order);
    EXPECT_EQ(p.result, noErr);
}

TEST(Conversion, CancelLeavesOutputAsDelivered)
{
    struct Case {
        const char* label;
        int abortAt;
        size_t progressCalls;
    } cases[] = {{"first check", 0, 1}, {"later check", 2, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Pass p(plugInModeRGBColor, 25, 10, 4);
        for (int i = 0; i < 250; ++i) p.Set(i % 25, i / 25, 3, i);
        calls.abortAt = c.abortAt;
        p.Run();
        EXPECT_EQ(p.result, userCanceledErr);
        EXPECT_EQ(p.out, p.delivered);
        EXPECT_EQ(calls.progress.size(), c.progressCalls);
    }
}

TEST(Conversion, RefusesWithoutTouchingAnything)
{
    struct Case {
        const char* label;
        Rect work;
        bool nullIn, nullOut;
        int16 result;
    } cases[] = {
        {"zero width", {0, 0, 5, 0}, false, false, noErr},
        {"zero height", {0, 0, 0, 5}, false, false, noErr},
        {"inverted", {0, 5, 5, 0}, false, false, noErr},
        {"null inData", {0, 0, 5, 5}, true, false, filterBadParameters},
        {"null outData", {0, 0, 5, 5}, false, true, filterBadParameters},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Pass p(plugInModeRGBColor, 5, 5, 4);
        p.job.rect = c.work;
        p.job.inData = c.nullIn ? nullptr : p.in.data();
        p.job.outData = c.nullOut ? nullptr : p.out.data();
        const auto before = p.out;
        p.Convert();
        EXPECT_EQ(p.result, c.result);
        EXPECT_EQ(p.out, before);
        EXPECT_TRUE(calls.order.empty());
    }
}

TEST(Conversion, NullCallbacksAreNotCalled)
{
    Pass p(plugInModeGrayScale, 30, 10, 2);
    p.job.abort = nullptr;
    p.job.progress = nullptr;
    p.Run();
    EXPECT_EQ(p.result, noErr);
    p.ExpectMatchesReference();
}

// Without progress the cancel check still runs at every hundredth pixel.
TEST(Conversion, NoProgressWhenNotAsked)
{
    Pass p(plugInModeGrayScale, 30, 10, 2);
    p.job.progress = nullptr;
    p.Run();
    EXPECT_TRUE(calls.progress.empty());
    EXPECT_EQ(calls.order, (std::vector<std::string>{"abort", "abort", "abort"}));
    p.ExpectMatchesReference();
}

}  // namespace
