// The built DLL converts exactly as the reference says, through a host.
#include <ostream>
#include <string>

#include "PluginFixture.h"

using namespace host;

namespace {

// Runs the plug-in over a synthetic picture for each mode, plane count, row padding and rectangle
// in the table, and checks the result against the reference conversion. A Case supplies the
// picture's shape and the HostOptions; a Session then drives the plug-in's entry on that picture
// in place. ReferenceMismatches compares the result with a copy taken beforehand and has to count
// zero differences.
struct Case {
    const char* label;
    int16 mode;
    int planes;
    int rowPadding;
    Rect filterRect;  // empty: whole image
    RGBColor fore, back;
    // GoogleTest finds this by argument-dependent lookup, so a failure prints the label instead of
    // the struct's raw bytes.
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }
};

class ThroughHost : public testing::TestWithParam<Case> {};

// Every sample value in the last plane, run through the real protocol;
// pixels outside the filter rectangle must come back untouched.
TEST_P(ThroughHost, MatchesReferenceForEverySampleValue)
{
    const Case& c = GetParam();
    const bool sixteen = reference::IsSixteenBit(c.mode);
    const int bps = sixteen ? 2 : 1;
    // Sixteen-bit samples run from 0 to 32768 inclusive, hence 32769 values.
    const int values = sixteen ? 32769 : 256;
    const int width = sixteen ? 200 : 20;
    // Rounds up so that every value gets a pixel, then adds four rows: 8-bit gives 13 + 4 = 17
    // rows of 20, 16-bit gives 164 + 4 = 168 rows of 200.
    const int height = (values + width - 1) / width + 4;
    hostkit::Image image(width, height, c.planes, bps);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int l = 0; l < c.planes; ++l) {
                // Counts pixels row by row and wraps after the last value; in 8-bit, pixel (3, 1)
                // has i = 23, so plane 0 of several gets 115.
                const int i = (y * width + x) % values;
                image.SetSample(x, y, l, l == c.planes - 1 ? i : (i * 5 + l * 3) % values);
            }
    const hostkit::Image original = image;

    hostkit::HostOptions options;
    options.imageMode = c.mode;
    options.foreground = c.fore;
    options.background = c.back;
    options.rowPadding = c.rowPadding;
    options.filterRect = c.filterRect;
    hostkit::Session session(ThePlugin().Entry());
    session.Prepare(&image, options);
    ASSERT_EQ(session.Run(), noErr);
    EXPECT_EQ(session.ContinueCalls(), 1);

    // The rectangle comes from the session's record because the Case's own is empty when the whole
    // image is meant.
    EXPECT_EQ(ReferenceMismatches(original, image, options, session.Record().filterRect, false), 0);
}

// Rectangles are top, left, bottom, right and must fit the computed picture size. Labels become
// test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Modes, ThroughHost,
    testing::Values(
        Case{"Gray8Alpha", plugInModeGrayScale, 2, 0, {}, {65535, 0, 0}, {0, 0, 0}},
        Case{"Gray8NoAlpha", plugInModeGrayScale, 1, 3, {}, {0, 0, 0}, {40000, 0, 0}},
        Case{"RGB8Alpha", plugInModeRGBColor, 4, 0, {}, {65535, 0, 0}, {0, 0, 65535}},
        Case{"RGB8AlphaOffsetRectPadded", plugInModeRGBColor, 4, 7, {2, 3, 14, 17}, {1234, 65535, 0}, {0, 999, 65535}},
        Case{"RGB8NoAlpha", plugInModeRGBColor, 3, 1, {}, {65535, 65535, 65535}, {10, 20, 30}},
        Case{"RGB8FivePlanes", plugInModeRGBColor, 5, 0, {}, {65535, 0, 0}, {0, 65535, 0}},
        Case{"RGB8ElevenPlanes", plugInModeRGBColor, 11, 2, {1, 1, 10, 19}, {0, 65535, 0}, {65535, 0, 65535}},
        Case{"Gray16Alpha", plugInModeGray16, 2, 0, {}, {65535, 0, 0}, {32768, 0, 0}},
        Case{"Gray16NoAlpha", plugInModeGray16, 1, 4, {}, {65535, 0, 0}, {777, 0, 0}},
        Case{"RGB48Alpha", plugInModeRGB48, 4, 0, {}, {65535, 0, 0}, {0, 0, 65535}},
        Case{"RGB48AlphaOffsetRect", plugInModeRGB48, 4, 6, {1, 5, 150, 190}, {1, 65534, 32767}, {54321, 2, 32768}},
        Case{"RGB48FivePlanes", plugInModeRGB48, 5, 0, {}, {65535, 65535, 0}, {0, 0, 65535}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.label); });

}  // namespace
