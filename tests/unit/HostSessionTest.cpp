// The host kit's session as a conforming host: a fake filter makes each
// request shape, records what advanceState handed it (read through the
// record's own steps) and writes a known pattern through outData; the
// picture afterwards shows what the host wrote back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "hostkit/HostKit.h"

using namespace host;

namespace {

// One request as the fake filter will make it. Rectangles are half-open and an empty one asks for
// nothing, while lo..hi and outLo..outHi include both ends, so 0, 0 means one plane. The default
// padding makes the host refuse a rectangle that leaves the picture; a case that strays on purpose
// has to choose another.
struct Shape {
    VRect in = {0, 0, 0, 0};
    int lo = 0, hi = 0;
    VRect out = {0, 0, 0, 0};
    int outLo = 0, outHi = 0;
    VRect mask = {0, 0, 0, 0};
    // Rates are 16.16 fixed point: 1 << 16 is every pixel, 2 << 16 every other one.
    Fixed inputRate = 1 << 16, maskRate = 1 << 16;
    int16 inputPadding = plugInWantsErrorOnBoundsException;
    int16 outputPadding = plugInWantsErrorOnBoundsException;
    int16 maskPadding = plugInWantsErrorOnBoundsException;
    int16 layout = piLayoutTraditional;
    bool wide = false;  // the request in the 32-bit coordinates
};

// What one Continue was handed.
struct Seen {
    bool inNull = true, outNull = true, maskNull = true;
    int32 inRow = 0, inColumn = 0, inPlane = 0, outRow = 0, outColumn = 0, outPlane = 0, maskRow = 0;
    std::vector<unsigned> in, out, mask;  // (y * w + x) * n + p, in the request's own rectangle
};

// The fake filter's script and log; one session at a time.
struct Script {
    // Shared by the tests and FakeFilter, because the entry point's fixed signature leaves no room
    // to pass a test object. Start resets next and seen; rounds and bps must be set before the
    // session runs.
    std::vector<Shape> rounds;
    // Index of the round to ask for next, so the round being answered in a Continue is next - 1.
    std::size_t next = 0;
    int bps = 1;
    std::vector<Seen> seen;
    bool writeOutput = true;
} script;

int W(const VRect& r) { return r.right - r.left; }
int H(const VRect& r) { return r.bottom - r.top; }

// Samples are copied out with memcpy because a 16-bit sample reached through arbitrary byte steps
// need not be aligned.
unsigned Load(const std::uint8_t* p, int bps)
{
    if (bps == 1) return *p;
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// Walks the buffer by the steps the host reported and returns samples in y, x, p order, so buffers
// in different layouts compare equal when their content is equal. With row 10, column 2 and plane
// 30, the sample at x 2, y 1, p 1 is read at byte 10 + 4 + 30 = 44. The products are widened first
// so that they cannot overflow int.
std::vector<unsigned> ReadBuffer(const void* data, const VRect& r, int n, int32 row, int32 column, int32 plane, int bps)
{
    std::vector<unsigned> v;
    const auto* base = static_cast<const std::uint8_t*>(data);
    for (int y = 0; y < H(r); ++y)
        for (int x = 0; x < W(r); ++x)
            for (int p = 0; p < n; ++p)
                v.push_back(Load(base + static_cast<std::ptrdiff_t>(y) * row + static_cast<std::ptrdiff_t>(x) * column +
                                     static_cast<std::ptrdiff_t>(p) * plane,
                                 bps));
    return v;
}

// What the picture holds before the run.
unsigned Original(int x, int y, int p, int bps)
{
    // The low byte varies with x, y and plane, so a shifted or swapped delivery shows up. At x 2,
    // y 1, p 1 it is 10 + 13 + 41 + 1 = 65, or 65 * 128 = 8320 in 16 bits; the largest 16-bit
    // value is 255 * 128 = 32640, still below the host's full scale of 32768.
    return ((x * 5 + y * 13 + p * 41 + 1) & 0xFF) * (bps == 2 ? 128 : 1);
}

// The pattern the fake writes at picture pixel (x, y), plane p.
unsigned Pattern(int x, int y, int p, int bps) { return ((x * 7 + y * 3 + p * 11) & 0xFF) * (bps == 2 ? 97 : 1); }

// Writes one request into the record, replacing the 16-bit rectangles, planes, rates, paddings and
// layout of the round before. A wide shape leaves the 16-bit rectangles empty, so a host that
// looks at them alone sees no request at all.
void Ask(FilterRecord* fr, hostkit::Session* session, const Shape& s)
{
    const auto narrow = [](const VRect& r) {
        return Rect{static_cast<int16>(r.top), static_cast<int16>(r.left), static_cast<int16>(r.bottom),
                    static_cast<int16>(r.right)};
    };
    fr->inRect = s.wide ? Rect{0, 0, 0, 0} : narrow(s.in);
    fr->outRect = s.wide ? Rect{0, 0, 0, 0} : narrow(s.out);
    fr->maskRect = s.wide ? Rect{0, 0, 0, 0} : narrow(s.mask);
    if (s.wide) {
        // A wide shape needs a host that supplies bigDocumentData; there is no null test here,
        // unlike in AskNothing.
        BigDocumentStruct& big = *static_cast<BigDocumentStruct*>(fr->bigDocumentData);
        big.PluginUsing32BitCoordinates = 1;
        big.inRect32 = s.in;
        big.outRect32 = s.out;
        big.maskRect32 = s.mask;
    }
    (void)session;
    // Planes go into the record unchecked, because the error cases send -1, reversed ranges and
    // planes that do not exist.
    fr->inLoPlane = static_cast<int16>(s.lo);
    fr->inHiPlane = static_cast<int16>(s.hi);
    fr->outLoPlane = static_cast<int16>(s.outLo);
    fr->outHiPlane = static_cast<int16>(s.outHi);
    fr->inputRate = s.inputRate;
    fr->maskRate = s.maskRate;
    fr->inputPadding = s.inputPadding;
    fr->outputPadding = s.outputPadding;
    fr->maskPadding = s.maskPadding;
    fr->wantLayout = s.layout;
}

// Empty rectangles are how a filter says it has finished. Both sets are cleared, since after a
// wide request the 32-bit ones would otherwise still hold the last tile and the host would go on
// calling Continue.
void AskNothing(FilterRecord* fr)
{
    fr->inRect = fr->outRect = fr->maskRect = Rect{0, 0, 0, 0};
    if (auto* big = static_cast<BigDocumentStruct*>(fr->bigDocumentData))
        big->inRect32 = big->outRect32 = big->maskRect32 = {0, 0, 0, 0};
}

// Start asks for the first round; each Continue logs what it was handed, writes the pattern and
// asks for the next round, or for nothing after the last. Other selectors just report noErr.
void MF_CDECL FakeFilter(int16 selector, void* block, intptr*, int16* result)
{
    *result = noErr;
    auto* fr = static_cast<FilterRecord*>(block);
    if (selector == filterSelectorStart) {
        // The log is cleared at Start, not at the end of a run, so a test can read it after the
        // session is over and still never sees the entries of an earlier session that reached its
        // own Start.
        script.next = 0;
        script.seen.clear();
        if (script.rounds.empty()) AskNothing(fr);
        else Ask(fr, nullptr, script.rounds[script.next++]);
    } else if (selector == filterSelectorContinue) {
        // The index was advanced when this round was asked for, hence the - 1. It relies on the
        // host sending no Continue when Start asked for nothing, as rounds is empty then.
        const Shape& s = script.rounds[script.next - 1];
        const int bps = script.bps;
        Seen seen;
        seen.inNull = fr->inData == nullptr;
        seen.outNull = fr->outData == nullptr;
        seen.maskNull = fr->maskData == nullptr;
        seen.inRow = fr->inRowBytes;
        seen.inColumn = fr->inColumnBytes;
        seen.inPlane = fr->inPlaneBytes;
        seen.outRow = fr->outRowBytes;
        seen.outColumn = fr->outColumnBytes;
        seen.outPlane = fr->outPlaneBytes;
        seen.maskRow = fr->maskRowBytes;
        // The input is read before any output is written. When both point into the same pixels,
        // the pattern would otherwise overwrite the input before it was logged.
        if (!seen.inNull)
            seen.in = ReadBuffer(fr->inData, s.in, s.hi - s.lo + 1, seen.inRow, seen.inColumn, seen.inPlane, bps);
        // The mask is a single plane of bytes even for 16-bit pictures, so its column step and
        // sample size are fixed at 1 and just the row step comes from the host.
        if (!seen.maskNull) seen.mask = ReadBuffer(fr->maskData, s.mask, 1, seen.maskRow, 1, 1, 1);
        if (!seen.outNull) {
            // The output buffer is logged before the pattern goes in, which lets the tests check
            // what the host had put there.
            seen.out =
                ReadBuffer(fr->outData, s.out, s.outHi - s.outLo + 1, seen.outRow, seen.outColumn, seen.outPlane, bps);
            if (script.writeOutput) {
                auto* base = static_cast<std::uint8_t*>(fr->outData);
                for (int y = 0; y < H(s.out); ++y)
                    for (int x = 0; x < W(s.out); ++x)
                        for (int p = 0; p <= s.outHi - s.outLo; ++p) {
                            // The pattern depends on picture coordinates and the absolute plane,
                            // not on the position in the buffer, so output written back to the
                            // wrong place or plane fails the comparison. The memcpy below takes
                            // the first bps bytes of v, which are its low bytes on a little-endian
                            // machine.
                            const unsigned v = Pattern(s.out.left + x, s.out.top + y, s.outLo + p, bps);
                            std::memcpy(base + static_cast<std::ptrdiff_t>(y) * seen.outRow +
                                            static_cast<std::ptrdiff_t>(x) * seen.outColumn +
                                            static_cast<std::ptrdiff_t>(p) * seen.outPlane,
                                        &v, bps);
                        }
            }
        }
        script.seen.push_back(seen);
        if (script.next < script.rounds.size()) Ask(fr, nullptr, script.rounds[script.next++]);
        else AskNothing(fr);
    }
}

// A picture whose every sample tells where it is.
hostkit::Image Picture(int w, int h, int planes, int bps)
{
    hostkit::Image image(w, h, planes, bps);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int p = 0; p < planes; ++p) image.SetSample(x, y, p, Original(x, y, p, bps));
    return image;
}

}  // namespace

namespace {

// What a conforming host hands over for `r` of a w x h picture, sampled
// every `step` pixels, padded as `padding` says (a byte value fills every byte).
std::vector<unsigned> Expected(const VRect& r, int lo, int hi, int w, int h, int step, int16 padding, int bps,
                               const std::vector<std::uint8_t>* plane = nullptr)
{
    // Size of the sampled picture, rounded up: 16 pixels at step 3 give (16 + 2) / 3 = 6 columns,
    // taken at 0, 3, 6, 9, 12 and 15. The rectangle r is in these sampled coordinates, not in
    // full-size pixels.
    const int sw = (w + step - 1) / step, sh = (h + step - 1) / step;
    std::vector<unsigned> v;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            for (int p = lo; p <= hi; ++p) {
                int sx = x, sy = y;
                if (sx < 0 || sy < 0 || sx >= sw || sy >= sh) {
                    // Zero and above is a byte to fill with; a negative padding falls through to
                    // the clamping below, which repeats the nearest edge sample. Callers whose
                    // rectangle lies inside the picture pass -1, where clamping changes nothing.
                    if (padding >= 0) {
                        // Filling both bytes of a sample equals multiplying by 257: pad 200
                        // becomes 51400, or 0xC8C8.
                        v.push_back(bps == 2 ? padding * 257u : static_cast<unsigned>(padding));
                        continue;
                    }
                    sx = std::clamp(sx, 0, sw - 1);
                    sy = std::clamp(sy, 0, sh - 1);
                }
                // Sampled positions are scaled back to full size before the lookup. For a 16-wide
                // plane at step 2, sample (3, 2) is byte 2 * 2 * 16 + 3 * 2 = 70. A given plane
                // replaces the picture altogether, so p plays no part then.
                v.push_back(plane ? (*plane)[static_cast<std::size_t>(sy) * step * w + sx * step]
                                  : Original(sx * step, sy * step, p, bps));
            }
    return v;
}

// A picture, its options and a session for one test. The session is given the address of picture,
// and options the address of the selection's data, so neither may be moved or resized while the
// session uses them.
struct HostRun {
    hostkit::Image picture;
    std::vector<std::uint8_t> selection;
    hostkit::HostOptions options;
    hostkit::Session session{FakeFilter};
    int16 result = 0;

    HostRun(int w, int h, int planes, int bps) : picture(Picture(w, h, planes, bps)) { options.callParameters = false; }
    // Sets the script first, since Start already consumes the first round, then prepares and runs
    // the session. Tests change options and selection before calling this; an empty selection
    // leaves the options without one.
    int16 Go(const std::vector<Shape>& rounds)
    {
        script.rounds = rounds;
        script.bps = picture.bytesPerSample;
        script.writeOutput = true;
        if (!selection.empty()) options.selection = selection.data();
        session.Prepare(&picture, options);
        return result = session.Run();
    }
};

// Input alone: the output and mask rectangles stay empty.
Shape In(VRect r, int lo, int hi)
{
    Shape s;
    s.in = r;
    s.lo = lo;
    s.hi = hi;
    return s;
}

// The usual filter request, with the same rectangle and planes for input and output.
Shape InOut(VRect r, int lo, int hi)
{
    Shape s = In(r, lo, hi);
    s.out = r;
    s.outLo = lo;
    s.outHi = hi;
    return s;
}

}  // namespace

// ---- The record ------------------------------------------------------------------

TEST(HostRecord, EachPictureKindIsDescribed)
{
    // Expected plane counts follow from the number of planes. With 2 or 4, the last is
    // transparency and the others count as layer planes; with 1 or 3 there is no transparency and
    // they all count as non-layer planes. filterCase combines that choice with whether there is a
    // selection.
    struct Row {
        const char* label;
        int planes, bps;
        int16 mode;
        bool selection;
        int16 layer, transparency, nonLayer, filterCase;
    } rows[] = {
        {"gray 8", 1, 1, plugInModeGrayScale, false, 0, 0, 1, filterCaseFlatImageNoSelection},
        {"gray 16 with a selection", 1, 2, plugInModeGray16, true, 0, 0, 1, filterCaseFlatImageWithSelection},
        {"gray and alpha 8", 2, 1, plugInModeGrayScale, false, 1, 1, 0, filterCaseEditableTransparencyNoSelection},
        {"RGB 8", 3, 1, plugInModeRGBColor, false, 0, 0, 3, filterCaseFlatImageNoSelection},
        {"RGB 16", 3, 2, plugInModeRGB48, false, 0, 0, 3, filterCaseFlatImageNoSelection},
        {"RGBA 16 with a selection", 4, 2, plugInModeRGB48, true, 3, 1, 0, filterCaseEditableTransparencyWithSelection},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        HostRun run(300, 200, row.planes, row.bps);
        run.options.imageMode = row.mode;
        if (row.selection) run.selection.assign(300 * 200, 255);
        // No rounds, so the fake asks for nothing at Start and the record is examined as the host
        // filled it.
        ASSERT_EQ(run.Go({}), noErr);
        const FilterRecord& fr = run.session.Record();
        EXPECT_EQ(fr.imageSize.h, 300);
        EXPECT_EQ(fr.imageSize.v, 200);
        EXPECT_EQ(fr.wholeSize.h, 300);
        EXPECT_EQ(fr.wholeSize.v, 200);
        EXPECT_EQ(fr.filterRect.right, 300);
        EXPECT_EQ(fr.filterRect.bottom, 200);
        EXPECT_EQ(fr.planes, row.planes);
        EXPECT_EQ(fr.depth, row.bps * 8);
        EXPECT_EQ(fr.imageMode, row.mode);
        EXPECT_EQ(fr.inLayerPlanes, row.layer);
        EXPECT_EQ(fr.inTransparencyMask, row.transparency);
        EXPECT_EQ(fr.inNonLayerPlanes, row.nonLayer);
        EXPECT_EQ(fr.outLayerPlanes, row.layer);
        EXPECT_EQ(fr.outTransparencyMask, row.transparency);
        EXPECT_EQ(fr.outNonLayerPlanes, row.nonLayer);
        EXPECT_EQ(fr.absNonLayerPlanes, row.nonLayer);
        EXPECT_EQ(fr.filterCase, row.filterCase);
        EXPECT_EQ(fr.isFloating, 0);
        EXPECT_EQ(fr.haveMask, row.selection ? 1 : 0);
        EXPECT_EQ(fr.autoMask, row.selection ? 1 : 0);
        EXPECT_EQ(fr.supportsPadding, 1);
        // AskNothing leaves the rates alone, so this is the host's own default of 1.0.
        EXPECT_EQ(fr.inputRate, 1 << 16);
        EXPECT_EQ(fr.samplingSupport, hostSupportsIntegralSampling);
        EXPECT_GT(fr.bufferSpace, 0);
        EXPECT_NE(fr.monitor.gamma, 0);
        ASSERT_NE(fr.bigDocumentData, nullptr);
        const auto& big = *static_cast<const BigDocumentStruct*>(fr.bigDocumentData);
        EXPECT_EQ(big.imageSize32.h, 300);
        EXPECT_EQ(big.imageSize32.v, 200);
        EXPECT_EQ(big.wholeSize32.h, 300);
        EXPECT_EQ(big.filterRect32.right, 300);
        EXPECT_EQ(big.filterRect32.bottom, 200);
    }
}

// ---- What each request shape is handed ------------------------------------------

TEST(HostRequests, InputAsAsked)
{
    const VRect inside = {2, 3, 7, 9};
    struct Row {
        const char* label;
        int planes, bps;
        Shape shape;
        int step;
        // In a packed buffer the plane step is the sample size and the column step is that times
        // the planes asked for: planes 1..2 in 16 bits give 2 and 4. The row step is the width
        // times the column step, with no bytes added at the end of a row.
        int32 column, plane;  // steps expected; row follows from the layout
    } rows[] = {
        {"one plane of RGB, packed", 3, 1, In(inside, 1, 1), 1, 1, 1},
        {"the last plane of RGBA 16", 4, 2, In(inside, 3, 3), 1, 2, 2},
        {"planes 1..2 of RGBA 16", 4, 2, In(inside, 1, 2), 1, 4, 2},
        {"all of gray and alpha", 2, 1, In(inside, 0, 1), 1, 2, 1},
        {"every other pixel", 3, 1,
         [] {
             // Eight columns and five rows of the half-size picture, which is 8 by 6; at full size
             // they reach column 14 and row 8.
             Shape s = In({0, 0, 5, 8}, 0, 2);
             s.inputRate = 2 << 16;
             return s;
         }(),
         2, 3, 1},
        {"every third, 16-bit", 3, 2,
         [] {
             // Rows 1..3 and columns 1..5 at step 3 are picture rows 3, 6, 9 and columns 3 to 15,
             // ending at the last sample that exists each way.
             Shape s = In({1, 1, 4, 6}, 0, 0);
             s.inputRate = 3 << 16;
             return s;
         }(),
         3, 2, 2},
        {"a fractional rate uses its whole part", 1, 1,
         [] {
             Shape s = In({0, 0, 3, 3}, 0, 0);
             // A rate of 2.5 still steps by 2, so columns 0, 2 and 4 are delivered.
             s.inputRate = (2 << 16) + 0x8000;
             return s;
         }(),
         2, 1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        HostRun run(16, 11, row.planes, row.bps);
        ASSERT_EQ(run.Go({row.shape}), noErr);
        ASSERT_EQ(script.seen.size(), 1u);
        const Seen& s = script.seen[0];
        ASSERT_FALSE(s.inNull);
        EXPECT_EQ(s.inColumn, row.column);
        EXPECT_EQ(s.inPlane, row.plane);
        EXPECT_EQ(s.inRow, W(row.shape.in) * row.column);
        EXPECT_EQ(s.in, Expected(row.shape.in, row.shape.lo, row.shape.hi, 16, 11, row.step, -1, row.bps));
        EXPECT_TRUE(s.outNull) << "no output asked";
    }
}

TEST(HostRequests, PaddingAtEachEdge)
{
    // The picture is 16 by 11. The rectangles cross the top, left, bottom and right edge in turn,
    // and the last one overlaps all four by one pixel, which brings in the corners.
    const VRect edges[] = {{-2, 3, 4, 8}, {2, -3, 6, 4}, {8, 2, 13, 6}, {3, 12, 6, 19}, {-1, -1, 12, 17}};
    // A padding is a special negative constant or a byte value, so 256 is refused just like a
    // rectangle out of bounds under the error setting.
    struct Mode {
        const char* label;
        int16 padding;
        int16 result;
    } modes[] = {
        {"edge replication", plugInWantsEdgeReplication, noErr},
        {"pad value 0", 0, noErr},
        {"pad value 200", 200, noErr},
        {"no padding", plugInDoesNotWantPadding, noErr},
        {"error on bounds", plugInWantsErrorOnBoundsException, paramErr},
        {"a value out of range", 256, paramErr},
    };
    for (int bps : {1, 2}) {
        for (const VRect& r : edges) {
            for (const Mode& m : modes) {
                SCOPED_TRACE(testing::Message() << m.label << " at " << r.top << "," << r.left << "," << r.bottom << ","
                                                << r.right << " " << bps * 8 << "-bit");
                HostRun run(16, 11, 3, bps);
                Shape s = In(r, 0, 2);
                s.inputPadding = m.padding;
                EXPECT_EQ(run.Go({s}), m.result);
                if (m.result != noErr) {
                    // The log is emptied at Start, so an empty one here means that no Continue
                    // followed.
                    EXPECT_TRUE(script.seen.empty()) << "no Continue after a refused request";
                    continue;
                }
                ASSERT_EQ(script.seen.size(), 1u);
                if (m.padding == plugInDoesNotWantPadding) {
                    // Only the part inside the picture is defined.
                    const std::vector<unsigned> want = Expected(r, 0, 2, 16, 11, 1, -1, bps);
                    // The index moves on by three for pixels outside the picture too, in the loop
                    // header, which keeps it in step with the buffer. What either vector holds at
                    // those places is not compared.
                    std::size_t i = 0;
                    for (int y = r.top; y < r.bottom; ++y)
                        for (int x = r.left; x < r.right; ++x, i += 3)
                            if (x >= 0 && y >= 0 && x < 16 && y < 11) {
                                for (int p = 0; p < 3; ++p) ASSERT_EQ(script.seen[0].in[i + p], want[i + p]);
                            }
                } else {
                    EXPECT_EQ(script.seen[0].in, Expected(r, 0, 2, 16, 11, 1, m.padding, bps));
                }
            }
        }
    }
}

TEST(HostRequests, OutputGoesToOutRectAndItsPlanes)
{
    // Each case separates the output from the input in some way: another place, another plane, no
    // input at all, or a rectangle partly off the picture.
    struct Row {
        const char* label;
        int planes, bps;
        Shape shape;
    } rows[] = {
        {"out beside in", 3, 1,
         [] {
             Shape s = In({0, 0, 4, 4}, 0, 2);
             s.out = {5, 6, 9, 12};
             s.outLo = 0;
             s.outHi = 2;
             return s;
         }()},
        {"out one plane, in another", 4, 2,
         [] {
             Shape s = In({1, 1, 3, 3}, 0, 0);
             s.out = {2, 2, 8, 8};
             s.outLo = 2;
             s.outHi = 2;
             return s;
         }()},
        {"out only, no input", 2, 1,
         [] {
             Shape s;
             s.out = {0, 0, 11, 16};
             s.outLo = 1;
             s.outHi = 1;
             return s;
         }()},
        {"out past the edge, replicated", 3, 1,
         [] {
             Shape s;
             // Rows 8..10 and columns 12..15 exist; the rest of this 6 by 8 rectangle is padding,
             // and what the filter writes there must not reach the picture.
             s.out = {8, 12, 14, 20};
             s.outLo = 0;
             s.outHi = 1;
             s.outputPadding = plugInWantsEdgeReplication;
             return s;
         }()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        HostRun run(16, 11, row.planes, row.bps);
        ASSERT_EQ(run.Go({row.shape}), noErr);
        ASSERT_EQ(script.seen.size(), 1u);
        const Seen& s = script.seen[0];
        const Shape& sh = row.shape;
        EXPECT_EQ(s.outColumn, (sh.outHi - sh.outLo + 1) * row.bps);
        EXPECT_EQ(s.out, Expected(sh.out, sh.outLo, sh.outHi, 16, 11, 1, -1, row.bps))
            << "delivered as the picture holds it";
        for (int y = 0; y < 11; ++y)
            for (int x = 0; x < 16; ++x)
                for (int p = 0; p < row.planes; ++p) {
                    // The loop covers the whole picture, so a stray write outside the rectangle or
                    // in another plane is caught as well as a missing one.
                    const bool written = x >= sh.out.left && x < sh.out.right && y >= sh.out.top && y < sh.out.bottom &&
                                         p >= sh.outLo && p <= sh.outHi;
                    ASSERT_EQ(run.picture.Sample(x, y, p),
                              written ? Pattern(x, y, p, row.bps) : Original(x, y, p, row.bps))
                        << x << "," << y << " plane " << p;
                }
    }
}

// A tiled filter: many more rounds than any cap, every tile's output in the
// picture, and each round's output delivered as the last one left it.
TEST(HostRequests, TilesInManyRounds)
{
    for (int bps : {1, 2}) {
        SCOPED_TRACE(bps * 8);
        std::vector<Shape> rounds;
        // Steps of 4 and 5 give 8 rows of 9 tiles, 72 in all; the last row is 2 pixels high and
        // the last column 1 wide, so short tiles are covered too.
        for (int top = 0; top < 30; top += 4)
            for (int left = 0; left < 41; left += 5)
                rounds.push_back(InOut({top, left, std::min(top + 4, 30), std::min(left + 5, 41)}, 0, 3));
        // The first tile again: its output must have been written back.
        rounds.push_back(InOut({0, 0, 4, 5}, 0, 3));
        HostRun run(41, 30, 4, bps);
        ASSERT_EQ(run.Go(rounds), noErr);
        // One Continue for each round, 73 with the repeated tile, shows that the host neither
        // stopped early nor called again after the empty request.
        EXPECT_EQ(run.session.ContinueCalls(), static_cast<int>(rounds.size()));
        ASSERT_EQ(script.seen.size(), rounds.size());
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 41; ++x)
                for (int p = 0; p < 4; ++p) ASSERT_EQ(run.picture.Sample(x, y, p), Pattern(x, y, p, bps));
        const Seen& again = script.seen.back();
        // What the first visit wrote to tile (0, 0). On the second visit outData must hold this
        // while inData still shows the picture from before the run.
        std::vector<unsigned> written;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x)
                for (int p = 0; p < 4; ++p) written.push_back(Pattern(x, y, p, bps));
        EXPECT_EQ(again.out, written) << "the earlier tile's output, committed";
        EXPECT_EQ(again.in, Expected({0, 0, 4, 5}, 0, 3, 41, 30, 1, -1, bps)) << "input stays the original";
    }
}

TEST(HostRequests, AlternateLayoutsOnlyWhenSupported)
{
    const VRect r = {1, 2, 4, 7};  // 5 wide, 3 high
    struct Row {
        const char* label;
        bool supported;
        int16 layout;
        // The layout's name lists the dimensions from outermost to innermost. For columns, planes,
        // rows the row step is one sample, 2 bytes; a plane is 3 rows, 6 bytes; a column is 3
        // planes, 18 bytes. When layouts are not supported, the request for planes first is
        // ignored and the packed steps 30, 6, 2 come back.
        int32 row, column, plane;  // for 3 planes of 2 bytes
    } rows[] = {
        {"not supported: packed", false, piLayoutPlanesRowsColumns, 5 * 3 * 2, 6, 2},
        {"rows, columns, planes", true, piLayoutRowsColumnsPlanes, 30, 6, 2},
        {"rows, planes, columns", true, piLayoutRowsPlanesColumns, 30, 2, 10},
        {"columns, rows, planes", true, piLayoutColumnsRowsPlanes, 6, 18, 2},
        {"columns, planes, rows", true, piLayoutColumnsPlanesRows, 2, 18, 6},
        {"planes, rows, columns", true, piLayoutPlanesRowsColumns, 10, 2, 30},
        {"planes, columns, rows", true, piLayoutPlanesColumnsRows, 2, 6, 30},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        HostRun run(16, 11, 3, 2);
        run.options.alternateLayouts = row.supported;
        Shape s = InOut(r, 0, 2);
        s.layout = row.layout;
        ASSERT_EQ(run.Go({s}), noErr);
        const Seen& seen = script.seen.at(0);
        EXPECT_EQ(seen.inRow, row.row);
        EXPECT_EQ(seen.inColumn, row.column);
        EXPECT_EQ(seen.inPlane, row.plane);
        EXPECT_EQ(seen.outPlane, row.plane);
        // ReadBuffer follows the reported steps, so the same expected vector serves every layout;
        // steps that did not match the data would scramble it.
        EXPECT_EQ(seen.in, Expected(r, 0, 2, 16, 11, 1, -1, 2));
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                for (int p = 0; p < 3; ++p) ASSERT_EQ(run.picture.Sample(x, y, p), Pattern(x, y, p, 2));
    }
}

TEST(HostRequests, MaskFromTheSelection)
{
    const int w = 16, h = 11;
    std::vector<std::uint8_t> selection(w * h);
    // Fully selected left of column 8, half selected in column 8 and unselected to the right, so
    // one row shows all three kinds of blending.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) selection[y * w + x] = static_cast<std::uint8_t>(x < 8 ? 255 : x == 8 ? 128 : 0);
    struct Row {
        const char* label;
        VRect rect;
        Fixed rate;
        int16 padding;
    } rows[] = {
        {"inside", {0, 4, 11, 12}, 1 << 16, plugInWantsErrorOnBoundsException},
        {"every other pixel", {0, 0, 6, 8}, 2 << 16, plugInWantsErrorOnBoundsException},
        {"past the edge, replicated", {8, 12, 13, 18}, 1 << 16, plugInWantsEdgeReplication},
        {"past the edge, pad 7", {-2, -2, 3, 3}, 1 << 16, 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        HostRun run(w, h, 3, 1);
        run.selection = selection;
        Shape s = InOut({0, 0, h, w}, 0, 2);
        s.mask = row.rect;
        s.maskRate = row.rate;
        s.maskPadding = row.padding;
        ASSERT_EQ(run.Go({s}), noErr);
        const Seen& seen = script.seen.at(0);
        ASSERT_FALSE(seen.maskNull);
        EXPECT_EQ(seen.maskRow, W(row.rect));
        const int step = row.rate >> 16;
        // The mask obeys the same sampling and padding rules as the input, so Expected is given
        // the selection as its plane, always with one byte per sample.
        EXPECT_EQ(seen.mask, Expected(row.rect, 0, 0, w, h, step, row.padding >= 0 ? row.padding : -1, 1, &selection));
        // autoMask left set: the output blended with the original through the selection.
        for (int x = 0; x < w; ++x) {
            // Blend rounded to nearest. In column 8, was is 147, now is 82 and m is 128: (147 *
            // 127 + 82 * 128 + 127) / 255 = 114. The last two mask rectangles do not touch row 5,
            // so the blend must use the selection itself and not the mask that was asked for.
            const unsigned m = selection[x], was = Original(x, 5, 1, 1), now = Pattern(x, 5, 1, 1);
            EXPECT_EQ(run.picture.Sample(x, 5, 1), (was * (255 - m) + now * m + 127) / 255) << x;
        }
    }
}

TEST(HostRequests, AFrontEndThatMergesItselfGetsTheFiltersOutputUnblended)
{
    const int w = 16, h = 11;
    HostRun run(w, h, 3, 1);
    // Nothing is selected but part of row 5, with values 0, 30, up to 210. A host that still
    // blended would leave most of the picture unchanged.
    run.selection.assign(w * h, 0);
    for (int x = 0; x < 8; ++x) run.selection[5 * w + x] = static_cast<std::uint8_t>(x * 30);
    // Turns off the host's blending alone: the record still reports a mask, and the filter still
    // receives it.
    run.options.blendSelection = false;
    Shape s = InOut({0, 0, h, w}, 0, 2);
    s.mask = {0, 0, h, w};
    ASSERT_EQ(run.Go({s}), noErr);
    EXPECT_EQ(run.session.Record().haveMask, 1);
    EXPECT_EQ(script.seen.at(0).mask, Expected({0, 0, h, w}, 0, 0, w, h, 1, -1, 1, &run.selection));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int p = 0; p < 3; ++p) ASSERT_EQ(run.picture.Sample(x, y, p), Pattern(x, y, p, 1)) << x << "," << y;
}

TEST(HostRequests, NoSelectionNoMask)
{
    HostRun run(16, 11, 3, 1);
    Shape s = InOut({0, 0, 11, 16}, 0, 2);
    // Asking for a mask without a selection is not an error; the request is served with a null
    // maskData.
    s.mask = {0, 0, 11, 16};
    ASSERT_EQ(run.Go({s}), noErr);
    EXPECT_TRUE(script.seen.at(0).maskNull);
    EXPECT_EQ(run.session.Record().haveMask, 0);
}

TEST(HostRequests, ThirtyTwoBitCoordinates)
{
    HostRun run(16, 11, 3, 1);
    Shape s = InOut({3, 4, 9, 15}, 0, 2);
    s.wide = true;
    ASSERT_EQ(run.Go({s}), noErr);
    ASSERT_EQ(script.seen.size(), 1u) << "a request made only in 32-bit coordinates is served";
    EXPECT_EQ(script.seen[0].in, Expected(s.in, 0, 2, 16, 11, 1, -1, 1));
    // Pixel (14, 8) is the last one inside the rectangle, whose right and bottom edges are 15 and
    // 9; (2, 2) lies outside it.
    EXPECT_EQ(run.picture.Sample(14, 8, 2), Pattern(14, 8, 2, 1));
    EXPECT_EQ(run.picture.Sample(2, 2, 2), Original(2, 2, 2, 1));
}

TEST(HostRequests, ErrorsLeaveThePictureAsItWas)
{
    // The second round is the one that fails. The first has already written the pattern over the
    // whole picture, so the final comparison shows that the host also undoes rounds that had
    // succeeded.
    struct Row {
        const char* label;
        Shape second;
        int16 result;
    } rows[] = {
        {"a plane the picture lacks", InOut({0, 0, 2, 2}, 2, 3), paramErr},
        {"planes the wrong way round", InOut({0, 0, 2, 2}, 2, 0), paramErr},
        {"a plane below the first", InOut({0, 0, 2, 2}, -1, 1), paramErr},
        {"out of bounds, error asked", InOut({-1, 0, 2, 2}, 0, 2), paramErr},
        {"more than the host has room for",
         [] {
             // 6000 * 6000 pixels of 3 bytes are 108000000 bytes, just over the limit of 100 << 20
             // = 104857600. The pad value is needed, or the bounds check would refuse the request
             // first.
             Shape s = In({-3000, -3000, 3000, 3000}, 0, 2);
             s.inputPadding = 0;
             return s;
         }(),
         memFullErr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        HostRun run(16, 11, 3, 1);
        run.options.bufferLimit = 100 << 20;
        const hostkit::Image before = run.picture;
        EXPECT_EQ(run.Go({InOut({0, 0, 11, 16}, 0, 2), row.second}), row.result);
        EXPECT_EQ(script.seen.size(), 1u);
        EXPECT_EQ(run.picture.samples, before.samples);
    }
}

// ---- Pixels where they lie ------------------------------------------------------

TEST(HostView, ZeroCopyOnlyWhereTheRequestFits)
{
    const int w = 16, h = 11;
    // Input and output are counted separately, so the two numbers add up to 2 in each case. The
    // caller's pixels can be handed over directly when every plane is asked for at full rate; one
    // plane must be packed and a halved input must be sampled, and both need a copy.
    struct Row {
        const char* label;
        bool inPlace;
        Shape shape;
        int zeroCopies, copies;
    } rows[] = {
        {"our own filter: every plane, in place", true, InOut({0, 0, h, w}, 0, 3), 2, 0},
        {"every plane, apart", false, InOut({2, 3, 9, 14}, 0, 3), 2, 0},
        {"one plane: packed copies", false, InOut({2, 3, 9, 14}, 1, 1), 0, 2},
        {"one plane, in place: copies from the kept input", true, InOut({0, 0, h, w}, 2, 2), 0, 2},
        {"half rate input", false,
         [] {
             Shape s = InOut({0, 0, 6, 8}, 0, 3);
             s.inputRate = 2 << 16;
             return s;
         }(),
         1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // The output starts as a copy of the input, so samples the filter did not write can be
        // compared with Original in both kinds of view.
        hostkit::Image in = Picture(w, h, 4, 1), out = in;
        // The view holds bare pointers into the two images and the session writes through them, so
        // both images are declared before the session and outlive it.
        hostkit::PixelView view{w, h, 4, 1, in.samples.data(), row.inPlace ? in.samples.data() : out.samples.data()};
        hostkit::Image& result = row.inPlace ? in : out;
        script.rounds = {row.shape};
        script.bps = 1;
        hostkit::HostOptions options;
        options.callParameters = false;
        hostkit::Session session(FakeFilter);
        session.Prepare(view, options);
        ASSERT_EQ(session.Run(), noErr);
        EXPECT_EQ(session.ZeroCopyDeliveries(), row.zeroCopies);
        EXPECT_EQ(session.CopiedDeliveries(), row.copies);
        const Shape& s = row.shape;
        const int step = s.inputRate >> 16;
        // Holds for the in-place view too, because the fake logs its input before it writes.
        EXPECT_EQ(script.seen.at(0).in, Expected(s.in, s.lo, s.hi, w, h, step, -1, 1));
        if (!row.inPlace) {
            EXPECT_EQ(in.samples, Picture(w, h, 4, 1).samples) << "the input is never written";
        }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int p = 0; p < 4; ++p) {
                    const bool written = x >= s.out.left && x < s.out.right && y >= s.out.top && y < s.out.bottom &&
                                         p >= s.outLo && p <= s.outHi;
                    ASSERT_EQ(result.Sample(x, y, p), written ? Pattern(x, y, p, 1) : Original(x, y, p, 1));
                }
    }
}
