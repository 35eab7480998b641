// The job set-up every front end shares: the shared file's layout and the
// first page the worker reads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "client/Job.h"
#include "client/JobBlock.h"

using namespace matteforger;

namespace {

// The offsets count from the start of the samples, not of the shared file: DescribeJob adds
// mfshared::headerBytes to them. An outAt of 0 means the output overwrites the input, and a maskAt
// of 0 that there is no selection.
struct LayoutCase {
    const char* label;
    int bits;
    bool gray, inPlace, selection;
    std::uint32_t planes;
    std::int32_t mode;
    std::uint64_t outAt, maskAt, total;  // for a 3 x 2 picture
};

TEST(Job, LayoutAndModeForEachKindOfPicture)
{
    // Six pixels in each case. RGBA at 16 bits takes 6 * 4 * 2 = 48 bytes, so an output apart
    // starts at 48, the selection at 96, and its 6 bytes bring the total to 102. In place, the
    // second 48 bytes fall away.
    const LayoutCase cases[] = {
        {"RGBA 8 in place", 8, false, true, false, 4, host::plugInModeRGBColor, 0, 0, 24},
        {"RGB 8, output apart", 8, false, false, false, 3, host::plugInModeRGBColor, 18, 0, 36},
        {"gray 8 in place", 8, true, true, false, 1, host::plugInModeGrayScale, 0, 0, 6},
        // A front end's own 16-bit originals are not the worker's business.
        {"gray+alpha 16 in place: no room for originals", 16, true, true, false, 2, host::plugInModeGray16, 0, 0, 24},
        {"RGBA 16, output apart", 16, false, false, false, 4, host::plugInModeRGB48, 48, 0, 96},
        // The selection, a byte a pixel, after everything else.
        {"RGB 8 in place with a selection", 8, false, true, true, 3, host::plugInModeRGBColor, 0, 18, 24},
        {"RGBA 16 apart with a selection", 16, false, false, true, 4, host::plugInModeRGB48, 48, 96, 102},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.label);
        JobRequest request;
        request.width = 3;
        request.height = 2;
        request.planes = c.planes;
        request.bits = c.bits;
        request.gray = c.gray;
        request.inPlace = c.inPlace;
        request.selection = c.selection;
        const JobLayout layout = SharedLayout(request);
        EXPECT_EQ(layout.bytes, 6u * c.planes * (c.bits / 8));
        EXPECT_EQ(layout.outAt, c.outAt);
        EXPECT_EQ(layout.maskAt, c.maskAt);
        EXPECT_EQ(layout.total, c.total);
        EXPECT_EQ(ImageModeFor(request), c.mode);
    }
}

TEST(Job, DescribeFillsTheFirstPage)
{
    JobRequest request;
    request.width = 640;
    request.height = 480;
    request.planes = 4;
    request.bits = 16;
    request.foreground[0] = 0x1234;
    request.background[2] = 0x00FF;
    request.rect = {10, 20, 30, 40};
    request.inPlace = false;
    const JobLayout layout = SharedLayout(request);
    mfshared::Block block;
    // Filled with junk so that a field DescribeJob fails to write can't pass as zero; the checks
    // for a zero foreground[1] and maskOffset depend on this.
    std::memset(static_cast<void*>(&block), 0xEE, sizeof block);
    DescribeJob(request, layout, &block);
    EXPECT_EQ(block.width, 640u);
    EXPECT_EQ(block.height, 480u);
    EXPECT_EQ(block.planes, 4u);
    EXPECT_EQ(block.bytesPerSample, 2u);
    EXPECT_EQ(block.imageMode, host::plugInModeRGB48);
    EXPECT_EQ(block.foreground[0], 0x1234);
    EXPECT_EQ(block.foreground[1], 0);
    // Not set above, so this is the request's own default: a background component starts at full,
    // a foreground one at 0.
    EXPECT_EQ(block.background[0], 65535);
    EXPECT_EQ(block.background[2], 0x00FF);
    EXPECT_EQ(block.rectTop, 10);
    EXPECT_EQ(block.rectLeft, 20);
    EXPECT_EQ(block.rectBottom, 30);
    EXPECT_EQ(block.rectRight, 40);
    EXPECT_EQ(block.inOffset, mfshared::headerBytes);
    EXPECT_EQ(block.outOffset, mfshared::headerBytes + 640u * 480 * 4 * 2);
    EXPECT_EQ(block.maskOffset, 0u);  // no selection
    // The same block is described again, so maskOffset must change from 0 to a place after both
    // the input and the output, each 640 * 480 * 4 * 2 = 2457600 bytes.
    request.selection = true;
    DescribeJob(request, SharedLayout(request), &block);
    EXPECT_EQ(block.maskOffset, mfshared::headerBytes + 2u * 640 * 480 * 4 * 2);
}

// Rectangles are top, left, bottom, right, with bottom and right exclusive: {1, 1, 3, 4} covers
// rows 1 and 2, columns 1 to 3. All zeros stands for the whole picture, whereas any other
// rectangle without area, such as {2, 2, 2, 4}, selects nothing. RectangleMask and KeepOutside
// must agree on this, so both are held to the same drawing.
TEST(Job, ARectangleIsTheSelectionAndWhatLiesOutsideItIsKept)
{
    const std::uint32_t w = 5, h = 4;
    const struct {
        const char* label;
        host::Rect rect;
        const char* inside;  // row by row, '#' inside
    } cases[] = {
        {"inside", {1, 1, 3, 4}, "......###..###......"},
        {"the whole picture", {0, 0, 0, 0}, "####################"},
        {"to the edges", {0, 3, 4, 5}, "...##...##...##...##"},
        {"past the edges, clamped", {-2, -1, 1, 9}, "#####..............."},
        {"empty", {2, 2, 2, 4}, "...................."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::uint8_t mask[w * h];
        RectangleMask(w, h, c.rect, mask);
        // Two bytes a pixel, to show that whole pixels are kept. The input holds 0 to 39 and the
        // output 200 to 239, so the ranges never meet and each byte tells which buffer it came
        // from; a larger picture would wrap past 255 and spoil that.
        std::vector<std::uint8_t> in(w * h * 2), out(w * h * 2);
        for (std::size_t i = 0; i < in.size(); ++i) {
            in[i] = static_cast<std::uint8_t>(i);
            out[i] = static_cast<std::uint8_t>(200 + i);
        }
        KeepOutside(c.rect, w, h, 2, in.data(), out.data());
        for (std::uint32_t i = 0; i < w * h; ++i) {
            const bool inside = c.inside[i] == '#';
            EXPECT_EQ(mask[i], inside ? 255 : 0) << i;
            for (int b = 0; b < 2; ++b) EXPECT_EQ(out[i * 2 + b], inside ? 200 + i * 2 + b : i * 2 + b) << i;
        }
    }
}

TEST(Job, ColourComponentsRoundAndClamp)
{
    // The unit value is scaled by 65535 and rounded to nearest with ties up: 0.5 gives 32767.5 and
    // so 32768. An 8-bit level v given as v / 255 lands on v * 257, here 32896.
    const struct {
        double unit;
        std::uint16_t want;
    } cases[] = {{-0.5, 0}, {0.0, 0}, {0.5 / 65535, 1}, {0.49 / 65535, 0}, {0.5, 32768}, {128.0 / 255, 128 * 257},
                 {1.0, 65535}, {3.0, 65535}};
    for (const auto& c : cases) EXPECT_EQ(ColourComponent(c.unit), c.want) << c.unit;
}

TEST(Job, HostLimitsAreNamed)
{
    // 32767 is still allowed on both sides, and one side out of range is enough to refuse. The
    // reason has two wordings, one for too large and one for a zero side; the exact text is part
    // of what is tested.
    std::string why;
    EXPECT_TRUE(FitsHost(32767, 32767, &why));
    EXPECT_TRUE(FitsHost(1, 1, &why));
    EXPECT_FALSE(FitsHost(32768, 10, &why));
    EXPECT_EQ(why, "32768 x 10 is larger than a filter host can hand over (32767 x 32767)");
    EXPECT_FALSE(FitsHost(10, 40000, &why));
    EXPECT_FALSE(FitsHost(0, 10, &why));
    EXPECT_EQ(why, "0 x 10 is not a size a filter host can hand over (32767 x 32767)");
}

}  // namespace
