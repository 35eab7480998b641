// A stand-in filter that holds its host to the interface: it asks for every
// request shape a filter may make and checks, inside the filter, what it was
// handed. Any difference ends the run with result 1000 + the round, and a
// line on standard error saying what differed. MF_CONFORMANCE says what it does:
//   check (or unset)  the rounds below, then every sample inverted, tile by tile
//   point             every colour plane inverted, one plane and tile at a
//                     time, all through its own advanceState calls in one Continue
//   blur              a 3 x 3 mean of every plane, in tiles whose input
//                     reaches one pixel past them, the edge replicated
//   mask              a selection expected: haveMask and autoMask set, a
//                     mask of the whole picture that is 0 outside the filter
//                     rectangle (and 255 inside it with MF_CONFORMANCE_MASK=rect,
//                     which check's selection round expects too, in place of
//                     its own pattern); every colour sample becomes the mask's value on
//                     the depth's scale, transparency kept; with
//                     MF_CONFORMANCE_MASK_FILE, the mask's bytes are added to it
// Samples are inverted as max - v, max 255 or 32768. With MF_CONFORMANCE_OWNER
// set, the platform data must name a window.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hostapi/HostInterface.h"

using namespace host;

namespace {

// One request to the host together with what to check in its answer. Plane ranges are inclusive,
// so the default 0 to -1 means no planes, and a default Shape is the empty request that Ask sends
// to end the work. A round overrides just the fields it is about.
struct Shape {
    Rect in = {0, 0, 0, 0};
    int lo = 0, hi = -1;
    Rect out = {0, 0, 0, 0};
    int outLo = 0, outHi = -1;
    Rect mask = {0, 0, 0, 0};
    Fixed inputRate = 1 << 16;
    int16 inputPadding = plugInWantsErrorOnBoundsException;
    int16 layout = piLayoutTraditional;
    enum class Out { none, expectOriginal, writePattern, expectPattern, invert } outKind = Out::none;
    bool checkMask = false;
    const char* what = "";
};

// What the run remembers between calls of PluginMain. Begin resets it at Start. `original` is
// filled by round 0 and is the truth later rounds compare with, so Original() has no meaning
// before that.
struct State {
    int w = 0, h = 0, planes = 0, bps = 1;
    unsigned max = 255;
    Rect filter = {0, 0, 0, 0};
    bool rectMask = false;           // MF_CONFORMANCE_MASK=rect: the selection is the filter rectangle
    std::vector<unsigned> original;  // (y * w + x) * planes + p
    std::vector<Shape> rounds;
    // Index of the next round to ask for. The round whose answer is in the buffers is therefore
    // next - 1.
    std::size_t next = 0;
    std::string failure;
} st;

int Wd(const Rect& r) { return r.right - r.left; }
int Ht(const Rect& r) { return r.bottom - r.top; }

// Reads one sample in the machine's byte order. The copy through memcpy lets a 16-bit sample lie
// at an odd address.
unsigned Load(const std::uint8_t* p, int bps)
{
    if (bps == 1) return *p;
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

void Store(std::uint8_t* p, int bps, unsigned v)
{
    if (bps == 1) {
        *p = static_cast<std::uint8_t>(v);
    } else {
        const std::uint16_t s = static_cast<std::uint16_t>(v);
        std::memcpy(p, &s, 2);
    }
}

// Address of one sample. The steps are in bytes, and x, y and p count from the corner and first
// plane of the requested rectangle, not of the picture. Widening before the multiplication keeps
// large offsets from overflowing 32 bits in a 64-bit build.
std::uint8_t* At(void* data, int32 row, int32 column, int32 plane, int x, int y, int p)
{
    return static_cast<std::uint8_t*>(data) + static_cast<std::ptrdiff_t>(y) * row +
           static_cast<std::ptrdiff_t>(x) * column + static_cast<std::ptrdiff_t>(p) * plane;
}

// Takes picture coordinates and checks no bounds. With w = 12 and 3 planes, x = 2, y = 1, p = 1
// gives (12 + 2) * 3 + 1 = 43.
unsigned Original(int x, int y, int p) { return st.original[(static_cast<std::size_t>(y) * st.w + x) * st.planes + p]; }
// Stays within 0 to 199, so the same value fits 8-bit and 16-bit samples. For x = 2, y = 1, p = 1
// it is 14 + 3 + 11 = 28.
unsigned Pattern(int x, int y, int p) { return static_cast<unsigned>((x * 7 + y * 3 + p * 11) % 200); }
// The selection the conformance test hands over, or the filter rectangle.
unsigned Selected(int x, int y)
{
    if (st.rectMask)
        return x >= st.filter.left && x < st.filter.right && y >= st.filter.top && y < st.filter.bottom ? 255u : 0u;
    // Diagonal stripes: (0,0) and (1,1) give 255, while (1,0) gives 0. A mask handed over with a
    // wrong row step or origin does not match them.
    return (x + 2 * y) % 3 == 0 ? 255u : 0u;
}

// Keeps the first message and drops later ones. It returns false so that a check can fail and
// leave in one statement.
bool Fail(const std::string& what)
{
    if (st.failure.empty()) st.failure = what;
    return false;
}

// Needs a local named `shape` in a function returning bool, which is why CheckRecord and CheckMask
// declare one they use for nothing else. The text is built only when the condition fails, so the
// string work costs nothing per matching sample.
#define EXPECT(cond, text)                                                 \
    do {                                                                   \
        if (!(cond)) return Fail(std::string(shape.what) + ": " + (text)); \
    } while (0)

// The steps a host that packs the planes asked for gives.
bool CheckPackedSteps(const Shape& shape, int32 row, int32 column, int32 plane, int n, int width)
{
    // Samples of one pixel lie side by side: three 16-bit planes give a column step of 6 and a
    // plane step of 2. Rows may be longer than their pixels, so the row step has just a lower
    // bound.
    EXPECT(column == n * st.bps, "column bytes " + std::to_string(column) + ", want " + std::to_string(n * st.bps));
    EXPECT(plane == st.bps, "plane bytes " + std::to_string(plane));
    EXPECT(row >= width * column, "row bytes " + std::to_string(row) + " shorter than the row");
    return true;
}

// Checks the answer to one round in the order input, output, mask, and leaves at the first
// difference. It also does the round's writing, so a round that fails halfway may leave its output
// partly written.
bool CheckRound(FilterRecord* fr, const Shape& shape)
{
    // The range is inclusive: lo = hi = 1 is one plane, and the default 0 to -1 is none.
    const int n = shape.hi - shape.lo + 1;
    if (n > 0 && Wd(shape.in) > 0) {
        EXPECT(fr->inData != nullptr, "no input");
        // Here each plane is a block of its own and no padding is accepted. A 10 x 8 request at 16
        // bits needs steps of 2 per column, 20 per row and 160 per plane.
        if (shape.layout == piLayoutPlanesRowsColumns) {
            EXPECT(fr->inColumnBytes == st.bps && fr->inRowBytes == Wd(shape.in) * st.bps &&
                       fr->inPlaneBytes == Wd(shape.in) * Ht(shape.in) * st.bps,
                   "planar steps " + std::to_string(fr->inRowBytes) + "/" + std::to_string(fr->inColumnBytes) + "/" +
                       std::to_string(fr->inPlaneBytes));
        } else if (!CheckPackedSteps(shape, fr->inRowBytes, fr->inColumnBytes, fr->inPlaneBytes, n, Wd(shape.in))) {
            return false;
        }
        // The rate is 16.16 fixed point, so 2 << 16 gives a step of 2. The reduced size rounds up:
        // a width of 13 has 7 columns, the last of them taken from source column 12.
        const int step = shape.inputRate >> 16;
        const int sw = (st.w + step - 1) / step, sh = (st.h + step - 1) / step;
        for (int y = shape.in.top; y < shape.in.bottom; ++y)
            for (int x = shape.in.left; x < shape.in.right; ++x)
                for (int p = 0; p < n; ++p) {
                    const bool outside = x < 0 || y < 0 || x >= sw || y >= sh;
                    // Without padding the filter makes no demand on what lies outside the picture,
                    // so those samples are skipped while the ones inside are still compared.
                    if (outside && shape.inputPadding == plugInDoesNotWantPadding) continue;
                    unsigned want;
                    // A padding of zero or more is itself the fill value. The named modes are
                    // negative and go on to the clamp below.
                    if (outside && shape.inputPadding >= 0) {
                        // The 8-bit value is spread over 16 bits, so 77 becomes 77 * 257 = 19789.
                        want = st.bps == 2 ? shape.inputPadding * 257u : static_cast<unsigned>(shape.inputPadding);
                    } else {
                        // Clamping repeats the nearest edge sample, so x = -3 reads column 0.
                        // Positions inside the picture pass through unchanged, which lets one
                        // formula serve both cases.
                        const int sx = std::clamp(x, 0, sw - 1), sy = std::clamp(y, 0, sh - 1);
                        // At a reduced rate the expected sample is the first of each step x step
                        // block, picked and not averaged.
                        want = Original(sx * step, sy * step, shape.lo + p);
                    }
                    const unsigned got = Load(At(fr->inData, fr->inRowBytes, fr->inColumnBytes, fr->inPlaneBytes,
                                                 x - shape.in.left, y - shape.in.top, p),
                                              st.bps);
                    EXPECT(got == want, "input at " + std::to_string(x) + "," + std::to_string(y) + " plane " +
                                            std::to_string(shape.lo + p) + " is " + std::to_string(got) + ", want " +
                                            std::to_string(want));
                }
    } else {
        // A round that asks for no input must find a null pointer, not the buffer of an earlier
        // round.
        EXPECT(fr->inData == nullptr, "input without a request");
    }
    const int m = shape.outHi - shape.outLo + 1;
    if (shape.outKind != Shape::Out::none) {
        EXPECT(fr->outData != nullptr, "no output");
        if (shape.layout == piLayoutTraditional &&
            !CheckPackedSteps(shape, fr->outRowBytes, fr->outColumnBytes, fr->outPlaneBytes, m, Wd(shape.out)))
            return false;
        for (int y = shape.out.top; y < shape.out.bottom; ++y)
            for (int x = shape.out.left; x < shape.out.right; ++x)
                for (int p = 0; p < m; ++p) {
                    std::uint8_t* cell = At(fr->outData, fr->outRowBytes, fr->outColumnBytes, fr->outPlaneBytes,
                                            x - shape.out.left, y - shape.out.top, p);
                    const unsigned got = Load(cell, st.bps);
                    const int plane = shape.outLo + p;
                    switch (shape.outKind) {
                        case Shape::Out::expectOriginal:
                        case Shape::Out::writePattern:
                            // The output buffer must arrive holding the picture's present samples,
                            // so a filter that writes part of it leaves the rest as it was. This
                            // is checked sample by sample before the pattern goes in.
                            EXPECT(got == Original(x, y, plane), "output buffer at " + std::to_string(x) + "," +
                                                                     std::to_string(y) + " is not the picture");
                            if (shape.outKind == Shape::Out::writePattern) Store(cell, st.bps, Pattern(x, y, plane));
                            break;
                        case Shape::Out::expectPattern:
                            // No write happens here. The pattern can be in the buffer only if the
                            // host stored the previous round's output and read it back for the
                            // same rectangle.
                            EXPECT(got == Pattern(x, y, plane), "the last round's output was not written back at " +
                                                                    std::to_string(x) + "," + std::to_string(y));
                            break;
                        case Shape::Out::invert:
                            // Reads and writes with the same p, so the round must ask for equal
                            // rectangles and plane ranges in and out, as the tile rounds do.
                            Store(cell, st.bps,
                                  st.max - Load(At(fr->inData, fr->inRowBytes, fr->inColumnBytes, fr->inPlaneBytes,
                                                   x - shape.in.left, y - shape.in.top, p),
                                                st.bps));
                            break;
                        default:
                            break;
                    }
                }
    }
    if (shape.checkMask) {
        // The mask has one byte per pixel at either depth, hence no use of st.bps here.
        EXPECT(fr->maskData != nullptr, "no mask");
        for (int y = shape.mask.top; y < shape.mask.bottom; ++y)
            for (int x = shape.mask.left; x < shape.mask.right; ++x)
                EXPECT(static_cast<const std::uint8_t*>(
                           fr->maskData)[(y - shape.mask.top) * fr->maskRowBytes + (x - shape.mask.left)] ==
                           Selected(x, y),
                       "mask at " + std::to_string(x) + "," + std::to_string(y));
        fr->autoMask = 0;  // the filter takes care of the selection itself: everything gets written
    }
    return true;
}

// Checks the record as it stands at Start, before rounds are built from it. A failure is reported
// as round -1.
bool CheckRecord(FilterRecord* fr)
{
    const Shape shape;
    EXPECT(fr->wholeSize.h == fr->imageSize.h && fr->wholeSize.v == fr->imageSize.v, "wholeSize");
    EXPECT(fr->inLayerPlanes + fr->inTransparencyMask + fr->inNonLayerPlanes == fr->planes, "plane description");
    EXPECT(fr->outLayerPlanes + fr->outTransparencyMask + fr->outNonLayerPlanes == fr->planes, "out plane description");
    // Two planes mean grey plus transparency and four mean colour plus transparency; other counts
    // must declare none.
    EXPECT(fr->inTransparencyMask == ((fr->planes == 2 || fr->planes == 4) ? 1 : 0), "transparency plane");
    EXPECT(fr->depth == 8 || fr->depth == 16, "depth");
    EXPECT(fr->supportsPadding == 1, "padding support");
    EXPECT(fr->isFloating == 0, "floating");
    EXPECT(fr->haveMask == fr->autoMask, "autoMask");
    // A window where the host has one (no display, no windows); one it must
    // have when MF_CONFORMANCE_OWNER is set.
    EXPECT(fr->platformData != nullptr, "platform data");
    const HWND owner = reinterpret_cast<HWND>(fr->platformData->hwnd);
    EXPECT(owner == nullptr || IsWindow(owner), "the owner is no window");
    EXPECT(owner != nullptr || std::getenv("MF_CONFORMANCE_OWNER") == nullptr, "no owner window");
    const auto* big = static_cast<const BigDocumentStruct*>(fr->bigDocumentData);
    EXPECT(big != nullptr && big->imageSize32.h == fr->imageSize.h && big->imageSize32.v == fr->imageSize.v,
           "big document sizes");
    // MakeRounds insets and offsets its rectangles by fixed amounts and relies on this size. At 12
    // x 10 the "out apart from in" round reads rows and columns 0 to 3 and writes rows 6 to 9,
    // columns 7 to 11, so the two stay apart.
    EXPECT(fr->imageSize.h >= 12 && fr->imageSize.v >= 10, "a picture of 12 x 10 or more");
    return true;
}

// The order is top, left, bottom, right, with the last two exclusive. Coordinates are cut to 16
// bits, so they must fit.
Rect R(int top, int left, int bottom, int right)
{
    return {static_cast<int16>(top), static_cast<int16>(left), static_cast<int16>(bottom), static_cast<int16>(right)};
}

// Builds the list that CheckContinue walks. The order matters: the original is taken first, the
// selection is settled before any output, and the inverting tiles come last so that they overwrite
// the pattern.
void MakeRounds(const FilterRecord* fr)
{
    // `all` is the index of the last plane, not the number of planes.
    const int w = st.w, h = st.h, all = st.planes - 1;
    std::vector<Shape>& q = st.rounds;
    q.clear();
    Shape s;
    s.in = R(0, 0, h, w), s.lo = 0, s.hi = all, s.what = "the whole picture";
    q.push_back(s);  // round 0 keeps the original
    for (int p = 0; p <= all; ++p) {
        Shape one;
        one.in = R(1, 2, h - 1, w - 3), one.lo = one.hi = p, one.what = "one plane";
        q.push_back(one);
    }
    if (all >= 1) {
        Shape two;
        two.in = R(2, 1, h - 2, w - 1), two.lo = all - 1, two.hi = all, two.what = "two planes";
        q.push_back(two);
    }
    const int16 paddings[] = {plugInWantsEdgeReplication, 77, plugInDoesNotWantPadding};
    const char* names[] = {"edge replication", "pad value 77", "no padding"};
    for (int i = 0; i < 3; ++i) {
        Shape pad;
        // Reaches 2 rows above and below, 3 columns to the left and 1 to the right. The unequal
        // margins show up a host that mixes up the sides.
        pad.in = R(-2, -3, h + 2, w + 1), pad.lo = 0, pad.hi = all, pad.inputPadding = paddings[i], pad.what = names[i];
        q.push_back(pad);
    }
    Shape rate;
    // The rectangle is in reduced coordinates, rounded up like the size CheckRound works out.
    rate.in = R(0, 0, (h + 1) / 2, (w + 1) / 2), rate.lo = 0, rate.hi = all, rate.inputRate = 2 << 16;
    rate.what = "every other pixel";
    q.push_back(rate);
    if (fr->supportsAlternateLayouts) {
        Shape planar;
        planar.in = R(1, 1, h - 1, w - 1), planar.lo = 0, planar.hi = all, planar.layout = piLayoutPlanesRowsColumns;
        planar.what = "planes, rows, columns";
        q.push_back(planar);
    }
    // Before any output: from here on the filter minds the selection itself.
    if (fr->haveMask) {
        Shape mask;
        mask.mask = R(0, 0, h, w), mask.checkMask = true, mask.what = "the selection";
        q.push_back(mask);
    }
    Shape apart;
    // One input plane against all output planes, in rectangles of different size and place, so the
    // host must keep the two requests separate.
    apart.in = R(0, 0, 4, 4), apart.lo = 0, apart.hi = 0;
    apart.out = R(h - 4, w - 5, h, w), apart.outLo = 0, apart.outHi = all;
    apart.outKind = Shape::Out::writePattern, apart.what = "out apart from in";
    q.push_back(apart);
    Shape again = apart;
    // This input covers the area just written, yet CheckRound compares it with the original. Input
    // must keep coming from the untouched picture while output shows the new samples.
    again.in = R(h - 5, w - 6, h, w), again.lo = 0, again.hi = all;
    again.outKind = Shape::Out::expectPattern, again.what = "the same out again";
    q.push_back(again);
    // Tiles of 3 x 3 to the end, each inverted: far more rounds than a cap.
    for (int top = 0; top < h; top += 3)
        for (int left = 0; left < w; left += 3) {
            Shape t;
            // The last tiles are cut at the edge: with h = 10 the bottom row of tiles spans row 9
            // alone. A 12 x 10 picture makes 16 tiles.
            t.in = t.out = R(top, left, std::min(top + 3, h), std::min(left + 3, w));
            t.lo = t.outLo = 0;
            t.hi = t.outHi = all;
            t.outKind = Shape::Out::invert, t.what = "a tile";
            q.push_back(t);
        }
}

// Sets each request field anew, so nothing lingers from the round before. A null shape sends the
// empty request, which tells the host there is no more to do. Values are copied, so the caller's
// Shape may be a local.
void Ask(FilterRecord* fr, const Shape* s)
{
    const Shape none;
    if (s == nullptr) s = &none;
    fr->inRect = s->in;
    fr->outRect = s->out;
    fr->maskRect = s->mask;
    fr->inLoPlane = static_cast<int16>(s->lo);
    fr->inHiPlane = static_cast<int16>(s->hi);
    fr->outLoPlane = static_cast<int16>(s->outLo);
    fr->outHiPlane = static_cast<int16>(s->outHi);
    fr->inputRate = s->inputRate;
    fr->inputPadding = s->inputPadding;
    fr->wantLayout = s->layout;
}

int16 Report(int round)
{
    std::fprintf(stderr, "conformance: round %d: %s\n", round, st.failure.c_str());
    std::fflush(stderr);
    // Round -1 stands for a failure at Start and gives 999.
    return static_cast<int16>(1000 + round);
}

void Begin(const FilterRecord* fr)
{
    // Needed because the module may stay loaded from one run to the next, with old rounds and an
    // old failure still in place.
    st = State();
    st.w = fr->imageSize.h;
    st.h = fr->imageSize.v;
    st.planes = fr->planes;
    st.bps = fr->depth == 16 ? 2 : 1;
    st.max = st.bps == 2 ? 32768 : 255;
    st.filter = fr->filterRect;
    const char* kind = std::getenv("MF_CONFORMANCE_MASK");
    st.rectMask = kind != nullptr && std::strcmp(kind, "rect") == 0;
}

int16 CheckContinue(FilterRecord* fr)
{
    // Start has already asked for round 0 and moved `next` to 1, so the first Continue answers
    // round 0.
    const int round = static_cast<int>(st.next) - 1;
    const Shape& shape = st.rounds[static_cast<std::size_t>(round)];
    // Nothing is known about the picture yet, so round 0 records the samples instead of comparing
    // them; later rounds are held to this copy.
    if (round == 0) {
        st.original.assign(static_cast<std::size_t>(st.w) * st.h * st.planes, 0);
        for (int y = 0; y < st.h; ++y)
            for (int x = 0; x < st.w; ++x)
                for (int p = 0; p < st.planes; ++p)
                    st.original[(static_cast<std::size_t>(y) * st.w + x) * st.planes + p] =
                        Load(At(fr->inData, fr->inRowBytes, fr->inColumnBytes, fr->inPlaneBytes, x, y, p), st.bps);
        if (!CheckPackedSteps(shape, fr->inRowBytes, fr->inColumnBytes, fr->inPlaneBytes, st.planes, st.w))
            return Report(round);
    } else if (!CheckRound(fr, shape)) {
        return Report(round);
    }
    // After the last round there is nothing left to ask for, and the empty request ends the run.
    Ask(fr, st.next < st.rounds.size() ? &st.rounds[st.next++] : nullptr);
    return noErr;
}

// Every colour plane inverted, plane by plane, 16 x 16 tiles, through the
// filter's own advanceState calls.
int16 InvertPlanes(FilterRecord* fr)
{
    const Rect& f = fr->filterRect;
    // Transparency is the last plane, so stopping one short leaves it alone.
    const int colours = fr->inTransparencyMask ? fr->planes - 1 : fr->planes;
    for (int p = 0; p < colours; ++p)
        for (int top = f.top; top < f.bottom; top += 16)
            for (int left = f.left; left < f.right; left += 16) {
                Shape t;
                t.in = t.out = R(top, left, std::min(top + 16, static_cast<int>(f.bottom)),
                                 std::min(left + 16, static_cast<int>(f.right)));
                t.lo = t.hi = t.outLo = t.outHi = p;
                Ask(fr, &t);
                // Each call hands over the tile written before and brings the buffers for the new
                // request, so pointers and steps must be read again after it. An error goes back
                // to the host at once.
                if (const OSErr err = fr->advanceState()) return err;
                for (int y = 0; y < Ht(t.in); ++y)
                    for (int x = 0; x < Wd(t.in); ++x)
                        Store(
                            At(fr->outData, fr->outRowBytes, fr->outColumnBytes, fr->outPlaneBytes, x, y, 0), st.bps,
                            st.max - Load(At(fr->inData, fr->inRowBytes, fr->inColumnBytes, fr->inPlaneBytes, x, y, 0),
                                          st.bps));
            }
    // The last tile is still in the output buffer here with no advanceState after it; the host
    // takes it when Continue returns.
    Ask(fr, nullptr);
    return noErr;
}

// The 3 x 3 mean, rounded, of the tile asked last round; then the next tile.
struct Blur {
    // The corner of the next tile to ask for, not of the tile now in the buffers.
    int top = 0, left = 0;
    bool started = false;
} blur;

void AskBlurTile(FilterRecord* fr)
{
    const Rect& f = fr->filterRect;
    if (blur.top >= f.bottom) {
        Ask(fr, nullptr);
        return;
    }
    Shape t;
    t.out = R(blur.top, blur.left, std::min(blur.top + 8, static_cast<int>(f.bottom)),
              std::min(blur.left + 8, static_cast<int>(f.right)));
    // One pixel more on each side for the 3 x 3 neighbourhood. At the picture's border this runs
    // outside, for instance to -1, which is why edge replication is asked for below.
    t.in = R(t.out.top - 1, t.out.left - 1, t.out.bottom + 1, t.out.right + 1);
    t.lo = t.outLo = 0;
    t.hi = t.outHi = fr->planes - 1;
    t.inputPadding = plugInWantsEdgeReplication;
    Ask(fr, &t);
    // Moves on by columns, then wraps to the next row of tiles. A filter rectangle 20 wide gives
    // tiles of 8, 8 and 4.
    blur.left += 8;
    if (blur.left >= f.right) {
        blur.left = f.left;
        blur.top += 8;
    }
}

void BlurTile(FilterRecord* fr)
{
    // The size comes from the outRect of the last request, so this must run before AskBlurTile
    // replaces it.
    const int w = Wd(fr->outRect), h = Ht(fr->outRect);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int p = 0; p < fr->planes; ++p) {
                unsigned sum = 0;
                for (int dy = 0; dy < 3; ++dy)
                    for (int dx = 0; dx < 3; ++dx)
                        sum +=
                            Load(At(fr->inData, fr->inRowBytes, fr->inColumnBytes, fr->inPlaneBytes, x + dx, y + dy, p),
                                 st.bps);
                Store(At(fr->outData, fr->outRowBytes, fr->outColumnBytes, fr->outPlaneBytes, x, y, p), st.bps,
                      (sum + 4) / 9);
            }
}

// The mask mode's one round: the whole picture in, out and as mask.
bool CheckMask(FilterRecord* fr)
{
    Shape shape;
    shape.what = "the selection";
    const Rect& f = fr->filterRect;
    // The mask was asked for over the whole picture, so it is indexed with picture coordinates
    // below. All checks come before the first write to the output.
    EXPECT(fr->maskData != nullptr && fr->maskRowBytes >= st.w, "no mask of the picture's width");
    const auto* mask = static_cast<const std::uint8_t*>(fr->maskData);
    int selected = 0;
    for (int y = 0; y < st.h; ++y)
        for (int x = 0; x < st.w; ++x) {
            const unsigned m = mask[y * fr->maskRowBytes + x];
            const bool inside = x >= f.left && x < f.right && y >= f.top && y < f.bottom;
            const std::string at = " at " + std::to_string(x) + "," + std::to_string(y);
            EXPECT(inside || m == 0, "mask " + std::to_string(m) + " outside the filter rectangle" + at);
            EXPECT(!st.rectMask || !inside || m == 255, "mask " + std::to_string(m) + " inside the rectangle" + at);
            selected += m != 0 ? 1 : 0;
        }
    EXPECT(selected > 0, "nothing selected");
    if (const char* file = std::getenv("MF_CONFORMANCE_MASK_FILE")) {
        FILE* out = std::fopen(file, "ab");  // one mask after another
        EXPECT(out != nullptr, "cannot write the mask file");
        // Writes st.w bytes of each row and leaves out any row padding, so a mask adds exactly w *
        // h bytes.
        for (int y = 0; y < st.h; ++y) std::fwrite(mask + y * fr->maskRowBytes, 1, static_cast<std::size_t>(st.w), out);
        std::fclose(out);
    }
    const int colours = fr->inTransparencyMask ? st.planes - 1 : st.planes;
    for (int y = 0; y < st.h; ++y)
        for (int x = 0; x < st.w; ++x)
            for (int p = 0; p < st.planes; ++p) {
                const unsigned m = mask[y * fr->maskRowBytes + x];
                const unsigned v =
                    p >= colours
                        ? Load(At(fr->inData, fr->inRowBytes, fr->inColumnBytes, fr->inPlaneBytes, x, y, p), st.bps)
                    : st.bps == 2 ? (m * 32768 + 127) / 255
                                  : m;
                Store(At(fr->outData, fr->outRowBytes, fr->outColumnBytes, fr->outPlaneBytes, x, y, p), st.bps, v);
            }
    return true;
}

}  // namespace

// Start sends the first request, and each Continue handles the buffers and sends the next until an
// empty request ends it. Selectors not handled here return noErr. Progress lives in the globals st
// and blur, so one run must end before another begins.
extern "C" __declspec(dllexport) void MF_CDECL PluginMain(int16 selector, void* paramBlock, intptr*, int16* result)
{
    *result = noErr;
    if (selector == filterSelectorAbout) return;
    auto* fr = static_cast<FilterRecord*>(paramBlock);
    const char* env = std::getenv("MF_CONFORMANCE");
    // A word that matches no mode also lands in the check branch.
    const std::string mode = env ? env : "check";
    if (selector == filterSelectorStart) {
        Begin(fr);
        Ask(fr, nullptr);
        if (mode == "point") {
            // Continue does the work.
            fr->inRect = R(0, 0, 1, 1);
            // One pixel of one plane, so that the request is not empty and the host goes on to
            // call Continue.
            fr->inLoPlane = fr->inHiPlane = 0;
        } else if (mode == "mask") {
            if (fr->haveMask != 1 || fr->autoMask != 1) {
                Fail("no selection: haveMask " + std::to_string(fr->haveMask) + ", autoMask " +
                     std::to_string(fr->autoMask));
                *result = Report(-1);
                return;
            }
            Shape whole;
            whole.in = whole.out = whole.mask = R(0, 0, st.h, st.w);
            whole.lo = whole.outLo = 0;
            whole.hi = whole.outHi = st.planes - 1;
            Ask(fr, &whole);
        } else if (mode == "blur") {
            // The tile position is not part of st, so Begin does not reset it.
            blur = Blur();
            blur.top = fr->filterRect.top;
            blur.left = fr->filterRect.left;
            AskBlurTile(fr);
        } else {
            // Must come before MakeRounds, whose rectangles depend on the minimum size checked
            // there.
            if (!CheckRecord(fr)) {
                *result = Report(-1);
                return;
            }
            MakeRounds(fr);
            Ask(fr, &st.rounds[st.next++]);
        }
    } else if (selector == filterSelectorContinue) {
        if (mode == "point") {
            *result = InvertPlanes(fr);
        } else if (mode == "mask") {
            if (!CheckMask(fr)) *result = Report(0);
            // Also runs after a failed check, so no further Continue is asked for.
            Ask(fr, nullptr);
        } else if (mode == "blur") {
            // Finish the tile in the buffers first; the next request overwrites the rectangle it
            // is measured by.
            BlurTile(fr);
            AskBlurTile(fr);
        } else {
            *result = CheckContinue(fr);
        }
    }
}
