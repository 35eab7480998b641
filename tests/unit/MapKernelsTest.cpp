// The vector kernels: every instruction set this processor has against the
// table kernel, the self-check that keeps a wrong kernel out, and whole
// conversions forced to each instruction set, byte for byte the same as the
// plane-by-plane kernel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/Noise.h"
#include "filter/Conversion.h"
#include "filter/MapKernelsInternal.h"
#include "tests/common/ConversionJobs.h"
#include "tests/common/LiteralConversion.h"
#include "tests/unit/NativeEdges.h"

using namespace host;

namespace {

// The planes of a pixel are sampleBytes wide and the opacity sample is the last of them. For
// gray16 that is a 2-byte gray sample at offset 0 and a 2-byte opacity at offset 2.
struct Shape {
    const char* label;
    int sampleBytes, pixelBytes;
};
// The tests pick shapes by position (0 is gray8, 1 rgb8, 2 gray16, 3 rgb16), so a new shape
// belongs at the end.
const Shape shapes[] = {{"gray8", 1, 2}, {"rgb8", 1, 4}, {"gray16", 2, 4}, {"rgb16", 2, 8}};

// One whole output pixel for each value an opacity sample can take: 256 * 2 = 512 bytes for gray8,
// 65536 * 8 = 524288 for rgb16. The opacity samples are noise as well, so a kernel passes with
// such a table only if it copies entries whole.
std::vector<unsigned char> NoiseTable(const Shape& s, unsigned seed)
{
    std::vector<unsigned char> table(static_cast<std::size_t>(s.sampleBytes == 1 ? 256 : 65536) * s.pixelBytes);
    for (unsigned char& b : table) b = static_cast<unsigned char>(Noise(seed));
    return table;
}

// As the conversion makes them: any colour, the opacity sample full.
std::vector<unsigned char> ColourTable(const Shape& s, unsigned seed)
{
    std::vector<unsigned char> table = NoiseTable(s, seed);
    // Starts at the opacity sample of entry 0 and steps one pixel at a time. For gray16 that is
    // byte 2, then 6, 10 and so on, which leaves the noise in the colour samples alone.
    for (std::size_t at = s.pixelBytes - s.sampleBytes; at < table.size(); at += s.pixelBytes) {
        // The low byte of a 16-bit sample comes first, so 0x00 followed by 0x80 reads back as
        // 0x8000.
        table[at] = s.sampleBytes == 1 ? 255 : 0x00;
        if (s.sampleBytes == 2) table[at + 1] = 0x80;  // 32768
    }
    return table;
}

// The table kernel, spelled out: the last sample of each pixel picks it.
void TableMap(const Shape& s, const unsigned char* table, const unsigned char* in, unsigned char* out, int count)
{
    for (int p = 0; p < count; ++p, in += s.pixelBytes, out += s.pixelBytes) {
        // The raw sample is the index, with no clamp at 32768, which is why 16-bit tables need all
        // 65536 entries. It is read in full before the pixel is written, so in and out may be the
        // same pointer.
        unsigned a = in[s.pixelBytes - s.sampleBytes];
        if (s.sampleBytes == 2) a |= static_cast<unsigned>(in[s.pixelBytes - 1]) << 8;
        std::memmove(out, table + static_cast<std::size_t>(a) * s.pixelBytes, s.pixelBytes);
    }
}

// The gray forms, with one colour for each side.
bool FitGray(const unsigned char* table, int sampleBytes, double fore, double back, MapConstants* fit)
{
    // Gray has a single colour plane, so the addresses of the two doubles serve as arrays of one
    // component. The pixel is that plane plus opacity, hence twice the sample size.
    return FitTable(table, sampleBytes, 2 * sampleBytes, &fore, &back, fit);
}
ChosenMap ChooseGray(const unsigned char* table, int sampleBytes, int ceiling, bool stream, double fore, double back)
{
    return ChooseOpacityMap(table, sampleBytes, 2 * sampleBytes, ceiling, stream, &fore, &back);
}

// ---- Each kernel against the table kernel ----------------------------------

TEST(MapKernels, EveryKernelOfThisProcessorMatchesTheTableKernel)
{
    std::vector<PixelMap> seen;
    for (const Shape& s : shapes)
        for (int isa = mapIsaSse2; isa <= ProcessorMapIsa(); ++isa)
            for (bool stream : {false, true}) {
                SCOPED_TRACE(std::string(s.label) + " " + MapIsaName(isa) + (stream ? " streaming" : ""));
                // Not every instruction set has a kernel for every shape. A null here means there
                // is nothing to test, and the count of seen kernels at the end keeps the loop from
                // passing on skips alone.
                const PixelMap kernel = OpacityKernel(isa, s.sampleBytes, s.pixelBytes, stream);
                if (kernel == nullptr) continue;
                seen.push_back(kernel);
                // Opacity has to be full in this table, because some kernels write one constant
                // opacity instead of copying it from the entry.
                const std::vector<unsigned char> table = ColourTable(s, 7u + isa);
                EXPECT_TRUE(MatchesTable(kernel, table.data(), s.sampleBytes, s.pixelBytes));
                // Long runs at every offset, in place and apart.
                unsigned state = 99;
                // The counts straddle the vector widths: nothing at all, less than one vector,
                // exactly one, one pixel over, and long runs that end in a tail. A count of 0 must
                // leave the output untouched.
                for (int count : {0, 1, 7, 8, 9, 31, 100, 1001, 4099})
                    for (int offset : {0, 1, 3, 8, 13}) {
                        const std::size_t bytes = static_cast<std::size_t>(count) * s.pixelBytes;
                        // The 64 spare bytes hold the greatest start, 13 for the input and 20 for
                        // the output, and still leave bytes on both sides of the output run that
                        // no kernel may touch.
                        std::vector<unsigned char> in(bytes + 64), want(bytes + 64), got(bytes + 64);
                        for (unsigned char& b : in) b = static_cast<unsigned char>(Noise(state));
                        for (unsigned char& b : want) b = static_cast<unsigned char>(Noise(state));
                        // Both outputs start from the same noise, so comparing the whole buffers
                        // also shows a stray write before or after the run.
                        got = want;
                        // The output starts at 17 + offset % 5, which gives 17, 18 or 20. Input
                        // and output are therefore mostly aligned differently from each other, and
                        // a kernel can't count on aligned stores.
                        TableMap(s, table.data(), in.data() + offset, want.data() + 17 + offset % 5, count);
                        kernel(table.data(), in.data() + offset, got.data() + 17 + offset % 5, count);
                        ASSERT_EQ(got, want) << count << " pixels at offset " << offset;
                        // The copy has to be taken before the table kernel maps in over itself.
                        // After that, in holds the expected bytes and shared the ones under test.
                        std::vector<unsigned char> shared = in;
                        TableMap(s, table.data(), in.data() + offset, in.data() + offset, count);
                        kernel(table.data(), shared.data() + offset, shared.data() + offset, count);
                        ASSERT_EQ(shared, in) << count << " pixels in place at offset " << offset;
                    }
            }
    // This processor has SSE2 at least: the RGB kernels, streaming or not.
    EXPECT_GE(seen.size(), 4u);
}

// ---- The self-check -----------------------------------------------------------

// Kernels that are right almost everywhere.
template <int sampleBytes, int pixelBytes>
void WrongAtTheLastValue(const unsigned char* table, const unsigned char* in, unsigned char* out, std::int32_t count)
{
    const Shape s = {"", sampleBytes, pixelBytes};
    TableMap(s, table, in, out, count);
    for (int p = 0; p < count; ++p) {
        const unsigned char* alpha = in + p * pixelBytes + pixelBytes - sampleBytes;
        // Flips the lowest bit of the first colour byte, and only where the opacity sample has all
        // its bits set. A check that stopped one value short of 255 or 65535 would let this kernel
        // through.
        if (alpha[0] == 0xFF && (sampleBytes == 1 || alpha[1] == 0xFF)) out[p * pixelBytes] ^= 1;
    }
}
template <int sampleBytes, int pixelBytes>
void WritesPastTheEnd(const unsigned char* table, const unsigned char* in, unsigned char* out, std::int32_t count)
{
    const Shape s = {"", sampleBytes, pixelBytes};
    TableMap(s, table, in, out, count);
    // Every pixel is right, but for counts such as 5, 21 or 37 the byte just after the run is
    // cleared. It takes a check that tries such a count and looks beyond the end to notice.
    if (count % 16 == 5) out[count * pixelBytes] = 0;
}
template <int sampleBytes, int pixelBytes>
void DropsTheTail(const unsigned char* table, const unsigned char* in, unsigned char* out, std::int32_t count)
{
    const Shape s = {"", sampleBytes, pixelBytes};
    // Acts like a vector loop with nothing for the remainder: of 7 pixels it maps 4 and leaves the
    // last 3 as they were. Counts divisible by 4 come out right.
    TableMap(s, table, in, out, count - count % 4);
}
template <int sampleBytes, int pixelBytes>
void ReadsTheFirstSample(const unsigned char* table, const unsigned char* in, unsigned char* out, std::int32_t count)
{
    // Looks the entry up by the first colour sample instead of the opacity. A check whose pixels
    // held the same value in every sample could not tell the two apart.
    for (int p = 0; p < count; ++p) {
        unsigned a = in[p * pixelBytes];
        if (sampleBytes == 2) a |= static_cast<unsigned>(in[p * pixelBytes + 1]) << 8;
        std::memmove(out + p * pixelBytes, table + static_cast<std::size_t>(a) * pixelBytes, pixelBytes);
    }
}

TEST(MapKernels, TheSelfCheckRefusesAKernelWrongAnywhere)
{
    // The cases cover a wrong value, a wrong extent and a wrong index, each in more than one shape
    // or sample size, so that the check is exercised on both the 256-entry and the 65536-entry
    // tables.
    struct Case {
        const char* label;
        Shape shape;
        PixelMap kernel;
    } cases[] = {
        {"gray8 wrong at 255", shapes[0], WrongAtTheLastValue<1, 2>},
        {"rgb16 wrong at 65535", shapes[3], WrongAtTheLastValue<2, 8>},
        {"gray16 one byte past the end", shapes[2], WritesPastTheEnd<2, 4>},
        {"rgb8 without the tail", shapes[1], DropsTheTail<1, 4>},
        {"gray16 without the tail", shapes[2], DropsTheTail<2, 4>},
        {"rgb8 by the wrong sample", shapes[1], ReadsTheFirstSample<1, 4>},
        {"rgb16 by the wrong sample", shapes[3], ReadsTheFirstSample<2, 8>},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<unsigned char> table = NoiseTable(c.shape, 5);
        EXPECT_FALSE(MatchesTable(c.kernel, table.data(), c.shape.sampleBytes, c.shape.pixelBytes));
    }
    // A real kernel that writes one opacity value is refused for a table
    // whose opacity samples differ.
    if (ProcessorMapIsa() >= mapIsaAvx2) {
        PixelMap gray = OpacityKernel(mapIsaAvx2, 1, 2, false);
        ASSERT_NE(gray, nullptr);
        std::vector<unsigned char> table = ColourTable(shapes[0], 11);
        EXPECT_TRUE(MatchesTable(gray, table.data(), 1, 2));
        // Byte 401 is the opacity of entry 200. One entry that is 254 instead of 255 must be
        // enough for a refusal, since the kernel would write 255 there. The colours stay as they
        // were when the check passed.
        table[2 * 200 + 1] = 254;
        EXPECT_FALSE(MatchesTable(gray, table.data(), 1, 2));
    }
    // And the right one passes the same check.
    const std::vector<unsigned char> table = NoiseTable(shapes[3], 5);
    // Without this a check that refused everything would satisfy the cases above. The lambda
    // captures nothing, which lets it convert to a plain function pointer.
    EXPECT_TRUE(MatchesTable(
        [](const unsigned char* t, const unsigned char* in, unsigned char* out, std::int32_t n) {
            TableMap(shapes[3], t, in, out, n);
        },
        table.data(), 2, 8));
}

// Indexed by instruction set. A null entry leaves the real kernel in place, so with the array all
// null the seam changes nothing.
PixelMap brokenAt[mapIsaCount];  // what the seam puts at each instruction set
PixelMap SwapKernel(int isa, PixelMap kernel) { return brokenAt[isa] != nullptr ? brokenAt[isa] : kernel; }

// Installs the hook for the life of one test. The destructor also runs when an ASSERT returns
// early, so neither the hook nor the planted kernels reach the next test.
struct SeamInPlace {
    SeamInPlace() { opacityKernelSeam = SwapKernel; }
    ~SeamInPlace()
    {
        opacityKernelSeam = nullptr;
        std::fill(std::begin(brokenAt), std::end(brokenAt), nullptr);
    }
};

TEST(MapKernels, TheChooserPassesOverAKernelThatFailsItsCheck)
{
    SeamInPlace seam;
    const std::vector<unsigned char> table = NoiseTable(shapes[3], 3);
    // The null colours leave nothing to fit a computed kernel from, so the choice is among the
    // lookups alone. For 16-bit RGB the expected one is SSE2's, even with the ceiling at the
    // highest instruction set.
    const ChosenMap normal = ChooseOpacityMap(table.data(), 2, 8, mapIsaCount - 1, false, nullptr, nullptr);
    EXPECT_EQ(normal.isa, mapIsaSse2);
    EXPECT_EQ(normal.map, OpacityKernel(mapIsaSse2, 2, 8, false));
    // With its SSE2 kernel spoilt the chooser has no lookup left for this shape. It must then
    // report a null map together with mapIsaTable, not a kernel that failed.
    brokenAt[mapIsaSse2] = WrongAtTheLastValue<2, 8>;
    const ChosenMap none = ChooseOpacityMap(table.data(), 2, 8, mapIsaCount - 1, false, nullptr, nullptr);
    EXPECT_EQ(none.map, nullptr);
    EXPECT_EQ(none.isa, mapIsaTable);
    // A good kernel above a broken one is still taken; none above the ceiling.
    brokenAt[ProcessorMapIsa()] = OpacityKernel(mapIsaSse2, 2, 8, false);
    // The seam now offers a working kernel at the processor's highest instruction set, so that is
    // the level reported. It is the SSE2 lookup under another index, and can run on any processor
    // that runs this test.
    EXPECT_EQ(ChooseOpacityMap(table.data(), 2, 8, mapIsaCount - 1, false, nullptr, nullptr).isa, ProcessorMapIsa());
    // The ceiling wins over a kernel that would pass its check: at mapIsaTable no vector kernel
    // may be taken.
    EXPECT_EQ(ChooseOpacityMap(table.data(), 2, 8, mapIsaTable, false, nullptr, nullptr).map, nullptr);
}

// ---- Computed kernels ------------------------------------------------------------

// The gray table the first form of the conversion gives for these colours:
// pixel a of the picture has opacity a (256 pixels for 8 bits, 65,536 for 16).
std::vector<unsigned char> LiteralGrayTable(int16 mode, double fore, double back)
{
    const bool wide = mode == plugInModeGray16;
    // The picture is always 256 pixels wide: one row for 8 bits, 256 rows for 16. Pixel a lies at
    // a times the pixel size, because the rows are packed without padding.
    const int values = wide ? 65536 : 256, rows = values / 256;
    std::vector<unsigned char> in(values * (wide ? 4 : 2)), out(in.size());
    for (int a = 0; a < values; ++a) {
        if (wide) {
            // The colour sample changes from pixel to pixel and wraps at 16 bits, for example a =
            // 2000 gives 74000 - 65536 = 8464. The output is used as a table indexed by opacity
            // alone, so it must not depend on this sample.
            const std::uint16_t pixel[2] = {static_cast<std::uint16_t>(a * 37), static_cast<std::uint16_t>(a)};
            std::memcpy(in.data() + 4 * a, pixel, 4);
        } else {
            in[2 * a] = static_cast<unsigned char>(a * 37);
            in[2 * a + 1] = static_cast<unsigned char>(a);
        }
    }
    // Since pixel a has opacity a, the converted picture is the table itself, entry by entry, and
    // needs no rearranging.
    ConversionJob job = jobs::Whole(in.data(), out.data(), mode, 2, 256, rows);
    // Only the first component carries the gray level, and the other two stay zero.
    job.colours = HostColours{{fore, 0, 0}, {back, 0, 0}};
    EXPECT_EQ(literal::ConvertTransparencyToMask(job), noErr);
    return out;
}
std::vector<unsigned char> LiteralGray8Table(double fore, double back)
{
    return LiteralGrayTable(plugInModeGrayScale, fore, back);
}

// Long runs at every offset, in place and apart, against the table kernel.
template <typename Map>
void ExpectTheTableKernelsBytes(const Shape& s, const std::vector<unsigned char>& table, Map kernel)
{
    // The kernel is any callable taking in, out and count, so callers wrap a fitted kernel and its
    // constants in a lambda. An ASSERT failing here leaves only this helper: the calling test
    // records the failure and carries on.
    unsigned state = 99;
    // The counts 15 to 17 and 31 to 33 sit on either side of a full 16 and 32 pixels, where a loop
    // and its tail meet.
    for (int count : {0, 1, 7, 15, 16, 17, 31, 32, 33, 100, 1001, 4099})
        for (int offset : {0, 1, 3, 8, 13}) {
            const std::size_t bytes = static_cast<std::size_t>(count) * s.pixelBytes;
            std::vector<unsigned char> in(bytes + 96), want(bytes + 96), got(bytes + 96);
            for (unsigned char& b : in) b = static_cast<unsigned char>(Noise(state));
            for (unsigned char& b : want) b = static_cast<unsigned char>(Noise(state));
            got = want;
            TableMap(s, table.data(), in.data() + offset, want.data() + 17 + offset % 5, count);
            kernel(in.data() + offset, got.data() + 17 + offset % 5, count);
            ASSERT_EQ(got, want) << count << " pixels at offset " << offset;
            std::vector<unsigned char> shared = in;
            TableMap(s, table.data(), in.data() + offset, in.data() + offset, count);
            kernel(shared.data() + offset, shared.data() + offset, count);
            ASSERT_EQ(shared, in) << count << " pixels in place at offset " << offset;
        }
}

std::vector<FitMap> FittedKernelsOfThisProcessor(const Shape& s)
{
    // Null kernels are left out. The order is by rising instruction set with the plain kernel
    // before the streaming one, and the RGB test relies on that when it takes the last but one as
    // the widest plain kernel.
    std::vector<FitMap> kernels;
    for (int isa = mapIsaSse2; isa <= ProcessorMapIsa(); ++isa)
        for (bool stream : {false, true})
            if (FitMap k = FittedKernel(isa, s.sampleBytes, s.pixelBytes, stream)) kernels.push_back(k);
    return kernels;
}

TEST(FittedKernels, EveryFittedKernelGivesTheTableForManyColours)
{
    const std::vector<FitMap> kernels = FittedKernelsOfThisProcessor(shapes[0]);
    ASSERT_GE(kernels.size(), 2u);  // SSE2, streaming or not, at least
    // Colours as hosts give them: 16-bit components over 65535.
    std::vector<double> parts = {0.0, 1.0, 32767 / 65535.0, 32768 / 65535.0, 1 / 65535.0, 65534 / 65535.0,
                                 128 / 255.0};
    unsigned state = 4321;
    for (int i = 0; i < 60; ++i) parts.push_back(Noise(state) / 65535.0);
    int fitted = 0, pairs = 0;
    // The first seven values, which are the edges of the scale, meet all 67 values. The 60 noise
    // values meet only every ninth, 8 each. That makes 7 * 67 + 60 * 8 = 949 pairs without testing
    // all 4489.
    for (std::size_t f = 0; f < parts.size(); ++f)
        for (std::size_t b = 0; b < parts.size(); b += f < 7 ? 1 : 9) {
            const double fore = parts[f], back = parts[b];
            SCOPED_TRACE("colours " + std::to_string(fore) + " to " + std::to_string(back));
            const std::vector<unsigned char> table = LiteralGray8Table(fore, back);
            ++pairs;
            MapConstants fit;
            // A refused fit is allowed for a few pairs, so it is counted rather than failed. The
            // ratio below wants at least 855 of the 949 fitted.
            if (!FitGray(table.data(), 1, fore, back, &fit)) continue;
            ++fitted;
            for (FitMap k : kernels) {
                ASSERT_TRUE(FitMatchesTable(k, fit, table.data(), 1, 2));
                // The check against all table entries runs for each fitted pair, but the long runs
                // are slower and come only at pairs 1, 9, 17 and so on. The counter is already
                // raised here, so the first pair is included.
                if (pairs % 8 == 1)
                    ExpectTheTableKernelsBytes(shapes[0], table,
                                               [&](const unsigned char* in, unsigned char* out, std::int32_t n) {
                                                   k(fit, in, out, n);
                                               });
            }
            // When a fit exists, the chooser must prefer a computed kernel to the lookups.
            const ChosenMap chosen = ChooseGray(table.data(), 1, mapIsaCount - 1, false, fore, back);
            EXPECT_NE(chosen.fitted, nullptr);
        }
    // On the host's scale nearly every colour pair is a line the arithmetic holds.
    EXPECT_GE(fitted * 10, pairs * 9) << fitted << " of " << pairs;
    // The colours every host starts with always are.
    for (double fore : {0.0, 1.0}) {
        MapConstants fit;
        EXPECT_TRUE(FitGray(LiteralGray8Table(fore, 1 - fore).data(), 1, fore, 1 - fore, &fit));
    }
}

TEST(FittedKernels, WithoutAFitTheLookupsMapTheTable)
{
    // The colours are what the fit is told, and they need not be the ones the table was made from.
    struct Case {
        const char* label;
        std::vector<unsigned char> table;
        double fore, back;
    };
    // NaN stands for a colour that is not known. The fit has to refuse it, not work out constants
    // from it.
    const double low = 13000 / 65535.0, high = 59000 / 65535.0, none = std::numeric_limits<double>::quiet_NaN();
    std::vector<unsigned char> nudged = LiteralGray8Table(low, high);
    nudged[2 * 131] ^= 1;  // one entry off the line
    std::vector<unsigned char> opacity = LiteralGray8Table(low, high);
    opacity[2 * 7 + 1] = 254;  // one opacity sample not full
    // The first three tables belong to their colours apart from the one changed byte. In the
    // fourth the colours are swapped, so the line would rise where the table falls, and the last
    // two have a table with no colours that explain it.
    const Case cases[] = {
        // Colours on 0..255 read as 16-bit: a slope far past what fits.
        {"colours past the scale", LiteralGray8Table(257.0, 0.0), 257.0, 0.0},
        {"one entry off the line", nudged, low, high},
        {"one opacity not full", opacity, low, high},
        {"a slope far from the table's", LiteralGray8Table(low, high), high, low},
        {"no colours known", LiteralGray8Table(low, high), none, none},
        {"noise", NoiseTable(shapes[0], 9), 0.2, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        MapConstants fit;
        // The refusal has to come from the fit itself, before any kernel runs. The chooser, given
        // the same table and colours, must come to the same result and leave fitted null.
        EXPECT_FALSE(FitGray(c.table.data(), 1, c.fore, c.back, &fit));
        const ChosenMap chosen = ChooseGray(c.table.data(), 1, mapIsaCount - 1, false, c.fore, c.back);
        EXPECT_EQ(chosen.fitted, nullptr);
        // Whatever was chosen instead gives the table.
        if (chosen.map != nullptr) {
            EXPECT_TRUE(MatchesTable(chosen.map, c.table.data(), 1, 2));
        }
    }
    // The same colours' own table is one the arithmetic takes: only the
    // entry off the line, or the opacity, stops it.
    MapConstants fit;
    EXPECT_TRUE(FitGray(LiteralGray8Table(low, high).data(), 1, low, high, &fit));
}

TEST(FittedKernels, SixteenBitGrayBlendedOrOnALineGivesTheTable)
{
    // AVX2 only: at SSE2's width the blend is slower than the lookups.
    const std::vector<FitMap> kernels = FittedKernelsOfThisProcessor(shapes[2]);
    ASSERT_EQ(kernels.size(), ProcessorMapIsa() >= mapIsaAvx2 ? 2u : 0u);
    if (kernels.empty()) return;
    // Host colours, colours on 0..255 read as 16-bit (far past full), and
    // opacity samples past 32768 in every table: the clamps at both ends.
    const double pairs[][2] = {{1, 0},
                               {0, 1},
                               {51000 / 65535.0, 3 / 65535.0},
                               {32768 / 65535.0, 32769 / 65535.0},
                               {12345 / 65535.0, 54321 / 65535.0},
                               {257.0, 0.0},
                               {0.0, 100 / 255.0},
                               {0.3, 0.7}};
    // n counts kernel runs over all the pairs. Every third one gets the long runs, and as there
    // are two kernels, the runs 0, 3, 6, 9 fall on the plain and the streaming one by turns.
    int n = 0, lines = 0;
    for (const auto& pair : pairs) {
        SCOPED_TRACE("colours " + std::to_string(pair[0]) + " to " + std::to_string(pair[1]));
        const std::vector<unsigned char> table = LiteralGrayTable(plugInModeGray16, pair[0], pair[1]);
        MapConstants k;
        // Unlike at 8 bits, a fit must exist for each of these pairs, even the one at 257. Whether
        // the table is also a straight line is told separately by k.line.
        ASSERT_TRUE(FitGray(table.data(), 2, pair[0], pair[1], &k));
        // The blend kernels get a copy with line cleared, and k keeps the flag for the line
        // kernels and the chooser's expected answer below.
        MapConstants blend = k;
        blend.line = false;
        for (FitMap kernel : kernels) {
            EXPECT_TRUE(FitMatchesTable(kernel, blend, table.data(), 2, 4));
            if (n++ % 3 == 0)
                ExpectTheTableKernelsBytes(shapes[2], table, [&](const unsigned char* in, unsigned char* out,
                                                                 std::int32_t count) { kernel(blend, in, out, count); });
        }
        // The line, where the table is one, is exact too and chosen first.
        if (k.line) {
            ++lines;
            for (bool stream : {false, true}) {
                // The last argument asks for the line kernel instead of the blend. Naming AVX2
                // outright is fine here, because the test has already returned on processors
                // without it.
                const FitMap line = FittedKernel(mapIsaAvx2, 2, 4, stream, true);
                EXPECT_TRUE(FitMatchesTable(line, k, table.data(), 2, 4));
                ExpectTheTableKernelsBytes(shapes[2], table, [&](const unsigned char* in, unsigned char* out,
                                                                 std::int32_t count) { line(k, in, out, count); });
            }
        }
        const ChosenMap chosen = ChooseGray(table.data(), 2, mapIsaCount - 1, false, pair[0], pair[1]);
        // Compares the function pointers, so this pins which kernel is taken and not merely that
        // its bytes are right: the line if the table is one, otherwise the blend.
        EXPECT_EQ(chosen.fitted, FittedKernel(mapIsaAvx2, 2, 4, false, k.line));
        // pair is a reference into the array, so its address tells the row. The first two rows are
        // the ones that must be lines.
        if (&pair == &pairs[0] || &pair == &pairs[1]) {
            EXPECT_TRUE(k.line);  // black and white
        }
    }
    EXPECT_LT(lines, static_cast<int>(sizeof pairs / sizeof pairs[0]));  // the blend is needed too
    // A line that misses by one entry is refused by the check, and the
    // blend is taken instead.
    {
        std::vector<unsigned char> table = LiteralGrayTable(plugInModeGray16, 1, 0);
        MapConstants k;
        // The constants are fitted before the table is changed, so they describe the true line.
        // Fitting afterwards would test the fit and not the check that compares every entry.
        ASSERT_TRUE(FitGray(table.data(), 2, 1, 0, &k));
        ASSERT_TRUE(k.line);
        const FitMap line = FittedKernel(mapIsaAvx2, 2, 4, false, true);
        table[4 * 50000] ^= 4;  // an opacity past full, where the line clamps to 0
        EXPECT_FALSE(FitMatchesTable(line, k, table.data(), 2, 4));
    }
    // Blended from other colours than the table's, or with one opacity
    // sample not full, the kernels are refused.
    const double fore = 12345 / 65535.0, back = 54321 / 65535.0, near = back + 3e-6;  // 0.1 output steps
    std::vector<unsigned char> table = LiteralGrayTable(plugInModeGray16, fore, back);
    MapConstants k;
    // The fit accepts the slightly wrong background, because it lies only about 3e-6 * 32768 = 0.1
    // of an output step away. Comparing every entry is what turns the kernels down, and the
    // chooser then reports no fitted kernel.
    ASSERT_TRUE(FitGray(table.data(), 2, fore, near, &k));
    for (FitMap kernel : kernels) EXPECT_FALSE(FitMatchesTable(kernel, k, table.data(), 2, 4));
    EXPECT_EQ(ChooseGray(table.data(), 2, mapIsaCount - 1, false, fore, near).fitted, nullptr);
    // The low byte of the opacity of entry 40000, which goes from 32768 to 32769. The colours are
    // the table's own again, so the opacity is the only reason left to refuse.
    table[4 * 40000 + 2] ^= 1;
    EXPECT_FALSE(FitGray(table.data(), 2, fore, back, &k));
}

template <int wrongAt>
void FittedWrongAt(const MapConstants& fit, const unsigned char* in, unsigned char* out, std::int32_t count)
{
    // The fitted kernel writes full opacity to every pixel. If it maps in place, the test for
    // wrongAt afterwards would see 255 everywhere, so the pixels to spoil are noted first.
    std::vector<bool> wrong(count);
    for (int p = 0; p < count; ++p) wrong[p] = in[2 * p + 1] == wrongAt;  // before an in-place map
    // Borrows the SSE2 kernel whatever instruction set it is planted at, so it runs on any
    // processor these tests support. Only the colour at one opacity is then put off by 0x10.
    FittedKernel(mapIsaSse2, 1, 2, false)(fit, in, out, count);
    for (int p = 0; p < count; ++p)
        if (wrong[p]) out[2 * p] ^= 0x10;
}

// The counterpart of brokenAt for computed kernels, with the same rule that null leaves the real
// one.
FitMap brokenFitAt[mapIsaCount];
FitMap SwapFitted(int isa, FitMap kernel) { return brokenFitAt[isa] != nullptr ? brokenFitAt[isa] : kernel; }

// Works as SeamInPlace does, but on the hook for computed kernels. The two are separate, so a test
// can spoil one kind and leave the other intact.
struct FitSeamInPlace {
    FitSeamInPlace() { fittedKernelSeam = SwapFitted; }
    ~FitSeamInPlace()
    {
        fittedKernelSeam = nullptr;
        std::fill(std::begin(brokenFitAt), std::end(brokenFitAt), nullptr);
    }
};

TEST(FittedKernels, AFittedKernelThatFailsItsCheckIsPassedOver)
{
    FitSeamInPlace seam;
    const std::vector<unsigned char> table = LiteralGray8Table(52000 / 65535.0, 6600 / 65535.0);
    const ChosenMap normal = ChooseGray(table.data(), 1, mapIsaCount - 1, false, 52000 / 65535.0, 6600 / 65535.0);
    ASSERT_NE(normal.fitted, nullptr);
    // Spoils every instruction set, so the chooser can't step down to a good computed kernel.
    // Opacity 255 is the last entry, the one a short check would miss.
    for (int isa = mapIsaSse2; isa < mapIsaCount; ++isa) brokenFitAt[isa] = FittedWrongAt<255>;
    const ChosenMap none = ChooseGray(table.data(), 1, mapIsaCount - 1, false, 52000 / 65535.0, 6600 / 65535.0);
    EXPECT_EQ(none.fitted, nullptr);
    // A null map is a valid answer: it means there is no vector lookup for 8-bit gray here and the
    // table kernel does the work.
    if (none.map != nullptr) {
        EXPECT_TRUE(MatchesTable(none.map, table.data(), 1, 2));
    }
    // A good one below a broken one is still taken.
    brokenFitAt[mapIsaSse2] = nullptr;
    const ChosenMap below = ChooseGray(table.data(), 1, mapIsaCount - 1, false, 52000 / 65535.0, 6600 / 65535.0);
    EXPECT_EQ(below.fitted, FittedKernel(mapIsaSse2, 1, 2, false));
    EXPECT_EQ(below.isa, mapIsaSse2);
}

std::vector<unsigned char> LiteralRgb8Table(const double fore[3], const double back[3])
{
    std::vector<unsigned char> in(1024), out(1024);
    for (int a = 0; a < 256; ++a) {
        // Each plane is multiplied by a different factor, 5, 6 or 7, so the planes hold different
        // colours and a result that depended on them would not look like a table of the opacity.
        for (int c = 0; c < 3; ++c) in[4 * a + c] = static_cast<unsigned char>(a * (5 + c));
        in[4 * a + 3] = static_cast<unsigned char>(a);
    }
    ConversionJob job = jobs::Whole(in.data(), out.data(), plugInModeRGBColor, 4, 256, 1);
    job.colours = HostColours{{fore[0], fore[1], fore[2]}, {back[0], back[1], back[2]}};
    EXPECT_EQ(literal::ConvertTransparencyToMask(job), noErr);
    return out;
}

TEST(FittedKernels, EightBitRgbOnThreeLinesGivesTheTable)
{
    const std::vector<FitMap> kernels = FittedKernelsOfThisProcessor(shapes[1]);
    ASSERT_EQ(kernels.size(), ProcessorMapIsa() >= mapIsaAvx2 ? 2u : 0u);  // AVX2, streaming or not
    unsigned state = 777;
    int fitted = 0;
    const int triples = 120;
    for (int i = 0; i < triples; ++i) {
        double fore[3], back[3];
        // The first round is white to black (1 to 0 in every plane), the second black to white,
        // and the rest draw each component from noise.
        for (int c = 0; c < 3; ++c) {
            fore[c] = (i < 2 ? 65535 * (i == 0) : Noise(state)) / 65535.0;
            back[c] = (i < 2 ? 65535 * (i == 1) : Noise(state)) / 65535.0;
        }
        const std::vector<unsigned char> table = LiteralRgb8Table(fore, back);
        MapConstants k;
        // All three planes must be lines for the fit to succeed. Rounds without a fit are skipped
        // here and counted against the limit after the loop.
        if (!FitTable(table.data(), 1, 4, fore, back, &k)) continue;
        ++fitted;
        for (FitMap kernel : kernels) {
            ASSERT_TRUE(FitMatchesTable(kernel, k, table.data(), 1, 4)) << i;
            // Round 0 is among those with long runs, so white to black gets them along with some
            // of the noise colours.
            if (i % 10 == 0)
                ExpectTheTableKernelsBytes(shapes[1], table, [&](const unsigned char* in, unsigned char* out,
                                                                 std::int32_t n) { kernel(k, in, out, n); });
        }
        if (!kernels.empty()) {  // the widest, not streaming
            EXPECT_EQ(ChooseOpacityMap(table.data(), 1, 4, mapIsaCount - 1, false, fore, back).fitted,
                      kernels[kernels.size() - 2]);
        }
    }
    // At least 108 of the 120 rounds must have a fit. Otherwise the loop could pass by skipping
    // nearly everything.
    EXPECT_GE(fitted * 10, triples * 9) << fitted << " of " << triples;
    // One plane past the scale: no line for it, so none for the pixel, and
    // the lookups map the table.
    const double fore[3] = {0.2, 257.0, 0.0}, back[3] = {0.9, 0.0, 1.0};
    const std::vector<unsigned char> table = LiteralRgb8Table(fore, back);
    MapConstants k;
    EXPECT_FALSE(FitTable(table.data(), 1, 4, fore, back, &k));
    const ChosenMap chosen = ChooseOpacityMap(table.data(), 1, 4, mapIsaCount - 1, false, fore, back);
    EXPECT_EQ(chosen.fitted, nullptr);
    // With no computed kernel, the lookup for 8-bit RGB is SSE2's, whatever the ceiling allows
    // above it.
    EXPECT_EQ(chosen.map, OpacityKernel(mapIsaSse2, 1, 4, false));
}

// The 16-bit RGB table of the first form for these colours (65,536 pixels).
std::vector<unsigned char> LiteralRgb16Table(const double fore[3], const double back[3])
{
    std::vector<unsigned char> in(65536 * 8), out(in.size());
    for (int a = 0; a < 65536; ++a) {
        // The factors differ from plane to plane and the products wrap at 16 bits. The opacity is
        // a itself, so pixel a of the output is entry a, as in the gray tables.
        const std::uint16_t pixel[4] = {static_cast<std::uint16_t>(a * 5), static_cast<std::uint16_t>(a * 7),
                                        static_cast<std::uint16_t>(a * 3), static_cast<std::uint16_t>(a)};
        std::memcpy(in.data() + 8 * a, pixel, 8);
    }
    ConversionJob job = jobs::Whole(in.data(), out.data(), plugInModeRGB48, 4, 256, 256);
    job.colours = HostColours{{fore[0], fore[1], fore[2]}, {back[0], back[1], back[2]}};
    EXPECT_EQ(literal::ConvertTransparencyToMask(job), noErr);
    return out;
}

TEST(FittedKernels, SixteenBitRgbOnThreeLinesOrBlendedGivesTheTable)
{
    // Index 0 is the plain kernel and index 1 the streaming one, in both lists. The chooser's
    // answers below are compared with index 0.
    const std::vector<FitMap> lines = {FittedKernel(mapIsaAvx2, 2, 8, false, true),
                                       FittedKernel(mapIsaAvx2, 2, 8, true, true)};
    const std::vector<FitMap> blends = {FittedKernel(mapIsaAvx2, 2, 8, false, false),
                                        FittedKernel(mapIsaAvx2, 2, 8, true, false)};
    EXPECT_EQ(FittedKernel(mapIsaSse2, 2, 8, false, true), nullptr);
    EXPECT_EQ(FittedKernel(mapIsaSse2, 2, 8, false, false), nullptr);
    // Up to here the AVX2 kernels are only fetched as pointers. Running one on a processor without
    // AVX2 would be an illegal instruction, so the rest is left out there.
    if (ProcessorMapIsa() < mapIsaAvx2) return;
    // Black and white both ways, primaries and a plane that stays put are
    // lines; colours of 16-bit swatches mostly are not, and take the blend.
    struct Case {
        const char* label;
        double colours[2][3];
        bool line, guarded;  // a line fitted to the table; the colours' own line fits the lanes
    };
    const double mid = 32768 / 65535.0;
    // The checks after the loop use rows 1 and 5 by number, so the order matters.
    const Case cases[] = {
        {"black to white", {{0, 0, 0}, {1, 1, 1}}, true, true},
        {"white to black", {{1, 1, 1}, {0, 0, 0}}, true, true},
        {"red to blue", {{1, 0, 0}, {0, 0, 1}}, true, true},
        {"a plane that stays", {{0, 1, mid}, {1, 1, mid}}, true, true},
        {"16-bit mix", {{1, 12000 / 65535.0, 0}, {0, 40000 / 65535.0, 1}}, false, true},
        {"16-bit colours", {{12000 / 65535.0, 1, 3000 / 65535.0}, {40000 / 65535.0, 1000 / 65535.0, 1}}, false, true},
        {"out of scale", {{1.2, -0.1, 0.5}, {-0.3, 1.4, 0.25}}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<unsigned char> table = LiteralRgb16Table(c.colours[0], c.colours[1]);
        MapConstants k;
        // A fit is found even for the colours out of scale: they lose the line and the guard, but
        // the plain blend still holds.
        ASSERT_TRUE(FitTable(table.data(), 2, 8, c.colours[0], c.colours[1], &k));
        EXPECT_EQ(k.line, c.line);
        // The blend, first by the colours' own line and without it.
        EXPECT_EQ(k.guarded, c.guarded);
        // Two forms of the blend: the first keeps guarded as the fit set it, the second clears it.
        // Both must give the same bytes, because the guard is a quicker way to the same result and
        // not a different rounding.
        MapConstants blend = k, unguarded = k;
        blend.line = unguarded.line = unguarded.guarded = false;
        for (FitMap kernel : blends)
            for (const MapConstants* form : {&blend, &unguarded}) {
                EXPECT_TRUE(FitMatchesTable(kernel, *form, table.data(), 2, 8));
                ExpectTheTableKernelsBytes(shapes[3], table, [&](const unsigned char* in, unsigned char* out,
                                                                 std::int32_t n) { kernel(*form, in, out, n); });
            }
        // Where the table is no line, the colours' line alone misses it,
        // by one step and only at some entries: the ties the guard blends.
        int misses = 0;
        // Inside the inner loop c is the plane and hides the case, while the bound here still
        // reads the case. Without a guard there is no line to compare, so the bound is 0 and
        // misses stays 0.
        for (std::uint32_t s = 0; s < (c.guarded ? 65536u : 0u); ++s)
            for (int c = 0; c < 3; ++c) {
                // WordLine is given a copy in which the colours' own line, kept in g0, g1 and
                // gflip, takes the place of the line fitted to the table.
                MapConstants own = k;
                std::copy(std::begin(k.g0), std::end(k.g0), own.c0);
                std::copy(std::begin(k.g1), std::end(k.g1), own.c1);
                std::copy(std::begin(k.gflip), std::end(k.gflip), own.flip);
                std::uint16_t want;
                std::memcpy(&want, table.data() + 8 * s + 2 * c, 2);
                const int off = WordLine(own, c, s) - want;
                // The square is at most 1 just when the difference is -1, 0 or 1, so one step
                // either way is allowed and no more.
                ASSERT_LE(off * off, 1) << "entry " << s;
                misses += off != 0;
            }
        // If the colours' own line hit every entry, the table would be a line after all and c.line
        // would be true. So there must be a miss.
        if (c.guarded && !c.line) {
            EXPECT_GT(misses, 0);
        }
        // 3 * 65536 / 100 is 1966, so fewer than one sample in a hundred may miss.
        EXPECT_LT(misses, 3 * 65536 / 100);
        if (k.line)
            for (FitMap kernel : lines) {
                EXPECT_TRUE(FitMatchesTable(kernel, k, table.data(), 2, 8));
                ExpectTheTableKernelsBytes(shapes[3], table, [&](const unsigned char* in, unsigned char* out,
                                                                 std::int32_t n) { kernel(k, in, out, n); });
            }
        const ChosenMap chosen = ChooseOpacityMap(table.data(), 2, 8, mapIsaCount - 1, false, c.colours[0], c.colours[1]);
        EXPECT_EQ(chosen.fitted, c.line ? lines[0] : blends[0]);
    }
    // Constants one step off in one plane, or a blend from other colours,
    // are refused by the check, and the lookups map the table.
    const std::vector<unsigned char> white = LiteralRgb16Table(cases[1].colours[0], cases[1].colours[1]);
    MapConstants k;
    ASSERT_TRUE(FitTable(white.data(), 2, 8, cases[1].colours[0], cases[1].colours[1], &k));
    // Only the middle plane is moved. The check has to compare all the planes to see it.
    k.c0[1] += 1 << gray16FitShift;
    EXPECT_FALSE(FitMatchesTable(lines[0], k, white.data(), 2, 8));
    const double* fore = cases[5].colours[0];
    const double back[3] = {cases[5].colours[1][0], cases[5].colours[1][1] + 3e-6, cases[5].colours[1][2]};
    const std::vector<unsigned char> table = LiteralRgb16Table(fore, cases[5].colours[1]);
    // The background is off by 3e-6 in the middle plane only, about a tenth of an output step, and
    // the fit still takes it. The refusal has to come from comparing the entries.
    ASSERT_TRUE(FitTable(table.data(), 2, 8, fore, back, &k));
    for (FitMap kernel : blends) EXPECT_FALSE(FitMatchesTable(kernel, k, table.data(), 2, 8));
    const ChosenMap chosen = ChooseOpacityMap(table.data(), 2, 8, mapIsaCount - 1, false, fore, back);
    EXPECT_EQ(chosen.fitted, nullptr);
    EXPECT_EQ(chosen.map, OpacityKernel(mapIsaSse2, 2, 8, false));
    // One opacity sample not full: no computed kernel at all.
    std::vector<unsigned char> opacity = table;
    // The low byte of the opacity of entry 123, which turns 32768 into 32769. The true background
    // is passed this time, so the colours can't be the cause of the refusal.
    opacity[8 * 123 + 6] ^= 1;
    EXPECT_FALSE(FitTable(opacity.data(), 2, 8, fore, cases[5].colours[1], &k));
}

TEST(MapKernels, InstructionSetNames)
{
    // Names and numbers must map both ways, the table kernel included. Valid numbers start at 0,
    // so -1 can't be taken for one of them.
    for (int isa = 0; isa < mapIsaCount; ++isa) EXPECT_EQ(MapIsaByName(MapIsaName(isa)), isa);
    EXPECT_EQ(MapIsaByName("avx512"), -1);
    EXPECT_EQ(MapIsaByName(nullptr), -1);
    EXPECT_GE(ProcessorMapIsa(), mapIsaSse2);  // both builds require SSE2
}

// ---- Whole conversions -----------------------------------------------------------

// Caps the instruction set, as MATTEFORGER_ISA does on Windows.
struct CeilingInPlace {
    // The ceiling is a global that the conversion reads, so it has to be set before the conversion
    // is called and stay in place until it returns.
    explicit CeilingInPlace(int isa)
    {
        edges::isaCeiling = isa;
    }
    // Puts back -1, the value for no ceiling, so that later tests get the processor's full choice.
    ~CeilingInPlace() { edges::isaCeiling = -1; }
};

// The callbacks carry no context argument, so they write to this global. Convert empties it before
// a conversion and copies it out afterwards.
std::vector<std::string> calls;
void MF_CDECL NoteProgress(int32 done, int32 total) { calls.push_back(std::to_string(done) + "/" + std::to_string(total)); }
// Answers 0 every time, so the conversion is not stopped, and leaves a mark in the list. The order
// of abort and progress calls can then be compared too.
Boolean MF_CDECL NoteAbort()
{
    calls.push_back("abort");
    return 0;
}

// planes counts the opacity, padding is the extra bytes at the end of each row, and shared means
// the output is written over the input.
struct Picture {
    int16 mode;
    int planes, width, height, padding;
    bool shared;
};

struct Result {
    std::vector<unsigned char> memory;
    std::vector<std::string> calls;
    int16 result = noErr;
};

Result Convert(const Picture& p, OSErr (*kernel)(const ConversionJob&))
{
    const int bps = literal::BytesPerSample(p.mode);
    // For the first large picture this is 1733 * 4 * 1 + 3 = 6935 bytes a row, an odd number, so
    // each row starts at a different alignment.
    const int rowBytes = p.width * p.planes * bps + p.padding;
    const std::size_t bytes = static_cast<std::size_t>(rowBytes) * p.height;
    Result r;
    // Input and output share one buffer, the output in the second half unless the picture is
    // converted in place. Comparing the whole buffer therefore also covers the row padding and an
    // input that must stay unchanged.
    r.memory.resize(p.shared ? bytes : 2 * bytes);
    // The seed is fixed, so every call with the same picture starts from the same bytes. Without
    // that, two results could not be compared.
    unsigned state = 77;
    for (unsigned char& b : r.memory) b = static_cast<unsigned char>(Noise(state));
    ConversionJob job = jobs::Whole(r.memory.data(), r.memory.data() + (p.shared ? 0 : bytes), p.mode, p.planes,
                                    p.width, p.height, p.padding);
    job.progress = NoteProgress;
    job.abort = NoteAbort;
    FilterRecord colours = {};
    colours.foreground = {51000, 700, 65535};
    colours.background = {3, 40000, 12345};
    job.colours = NormaliseHostColours(colours, hostOther);
    calls.clear();
    r.result = kernel(job);
    r.calls = calls;
    return r;
}

// Past two megapixels (streaming stores), odd widths, padding.
const Picture large[] = {
    {plugInModeRGBColor, 4, 1733, 1821, 3, false},
    {plugInModeRGB48, 4, 1733, 1821, 6, true},
    {plugInModeGrayScale, 2, 2049, 1537, 1, false},
    {plugInModeGray16, 2, 2047, 1539, 0, false},
};

TEST(MapConversion, EveryInstructionSetGivesTheSameBytesAndCalls)
{
    for (const Picture& p : large) {
        SCOPED_TRACE("mode " + std::to_string(p.mode));
        // The reference is worked out once for each picture, with no ceiling in place, and each
        // instruction set is held against it.
        const Result want = Convert(p, literal::ConvertTransparencyToMask);
        // Starts with no vector kernel at all and goes up. The number is only an upper limit, so
        // one above what this processor has is harmless.
        for (int isa = mapIsaTable; isa < mapIsaCount; ++isa) {
            SCOPED_TRACE(MapIsaName(isa));
            CeilingInPlace in(isa);
            const Result got = Convert(p, ConvertTransparencyToMask);
            EXPECT_EQ(got.result, noErr);
            // Compares inside EXPECT_TRUE, so a failure gives the short message instead of
            // printing buffers of many megabytes.
            EXPECT_TRUE(got.memory == want.memory) << "output differs";
            // The host must see the same progress and abort calls in the same order, whichever
            // kernel does the mapping.
            EXPECT_EQ(got.calls, want.calls);
        }
    }
}

TEST(MapConversion, ABrokenKernelIsNotUsedForTheConversion)
{
    SeamInPlace seam;
    FitSeamInPlace noFitted;  // so that the lookups are what is chosen from
    // Replaces the hook that noFitted has just installed with one that offers no computed kernel
    // at any instruction set. The destructor of noFitted still clears it.
    fittedKernelSeam = [](int, FitMap) -> FitMap { return nullptr; };
    // SSE2's is the lookup that 8-bit RGB would otherwise use, so spoiling this one entry is
    // enough to make the conversion look elsewhere.
    brokenAt[mapIsaSse2] = WrongAtTheLastValue<1, 4>;
    // Opacity 255 everywhere the broken kernel would show.
    const Picture p = {plugInModeRGBColor, 4, 1733, 1821, 3, false};
    Result want = Convert(p, literal::ConvertTransparencyToMask);
    const Result got = Convert(p, ConvertTransparencyToMask);
    EXPECT_TRUE(got.memory == want.memory);
}

TEST(MapConversion, ABrokenFittedKernelIsNotUsedForTheConversion)
{
    FitSeamInPlace seam;
    // Opacity 200 lies in the middle of the table and is spoilt at every instruction set. If one
    // of these kernels were used, each pixel with that opacity would come out 16 gray steps off.
    for (int isa = mapIsaSse2; isa < mapIsaCount; ++isa) brokenFitAt[isa] = FittedWrongAt<200>;
    const Picture p = {plugInModeGrayScale, 2, 2049, 1537, 1, false};
    const Result want = Convert(p, literal::ConvertTransparencyToMask);
    const Result got = Convert(p, ConvertTransparencyToMask);
    EXPECT_TRUE(got.memory == want.memory);
}

}  // namespace
