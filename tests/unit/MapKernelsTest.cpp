// The vector kernels: every instruction set this processor has against the
// table kernel, the self-check that keeps a wrong kernel out, and whole
// conversions forced to each instruction set, byte for byte the same as the
// plane-by-plane kernel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "filter/Conversion.h"
#include "filter/MapKernels.h"
#include "tests/common/LiteralConversion.h"

using namespace host;

namespace {

unsigned Noise(unsigned& state)
{
    state = state * 1103515245u + 12345u;
    return state >> 16;
}

struct Shape {
    const char* label;
    int sampleBytes, pixelBytes;
};
const Shape shapes[] = {{"gray8", 1, 2}, {"rgb8", 1, 4}, {"gray16", 2, 4}, {"rgb16", 2, 8}};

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
    for (std::size_t at = s.pixelBytes - s.sampleBytes; at < table.size(); at += s.pixelBytes) {
        table[at] = s.sampleBytes == 1 ? 255 : 0x00;
        if (s.sampleBytes == 2) table[at + 1] = 0x80;  // 32768
    }
    return table;
}

// The table kernel, spelled out: the last sample of each pixel picks it.
void TableMap(const Shape& s, const unsigned char* table, const unsigned char* in, unsigned char* out, int count)
{
    for (int p = 0; p < count; ++p, in += s.pixelBytes, out += s.pixelBytes) {
        unsigned a = in[s.pixelBytes - s.sampleBytes];
        if (s.sampleBytes == 2) a |= static_cast<unsigned>(in[s.pixelBytes - 1]) << 8;
        std::memmove(out, table + static_cast<std::size_t>(a) * s.pixelBytes, s.pixelBytes);
    }
}

// ---- Each kernel against the table kernel ----------------------------------

TEST(MapKernels, EveryKernelOfThisProcessorMatchesTheTableKernel)
{
    std::vector<PixelMap> seen;
    for (const Shape& s : shapes)
        for (int isa = mapIsaSse2; isa <= ProcessorMapIsa(); ++isa)
            for (bool stream : {false, true}) {
                SCOPED_TRACE(std::string(s.label) + " " + MapIsaName(isa) + (stream ? " streaming" : ""));
                const PixelMap kernel = OpacityKernel(isa, s.sampleBytes, s.pixelBytes, stream);
                if (kernel == nullptr) continue;
                seen.push_back(kernel);
                const std::vector<unsigned char> table = ColourTable(s, 7u + isa);
                EXPECT_TRUE(MatchesTable(kernel, table.data(), s.sampleBytes, s.pixelBytes));
                // Long runs at every offset, in place and apart.
                unsigned state = 99;
                for (int count : {0, 1, 7, 8, 9, 31, 100, 1001, 4099})
                    for (int offset : {0, 1, 3, 8, 13}) {
                        const std::size_t bytes = static_cast<std::size_t>(count) * s.pixelBytes;
                        std::vector<unsigned char> in(bytes + 64), want(bytes + 64), got(bytes + 64);
                        for (unsigned char& b : in) b = static_cast<unsigned char>(Noise(state));
                        for (unsigned char& b : want) b = static_cast<unsigned char>(Noise(state));
                        got = want;
                        TableMap(s, table.data(), in.data() + offset, want.data() + 17 + offset % 5, count);
                        kernel(table.data(), in.data() + offset, got.data() + 17 + offset % 5, count);
                        ASSERT_EQ(got, want) << count << " pixels at offset " << offset;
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
        if (alpha[0] == 0xFF && (sampleBytes == 1 || alpha[1] == 0xFF)) out[p * pixelBytes] ^= 1;
    }
}
template <int sampleBytes, int pixelBytes>
void WritesPastTheEnd(const unsigned char* table, const unsigned char* in, unsigned char* out, std::int32_t count)
{
    const Shape s = {"", sampleBytes, pixelBytes};
    TableMap(s, table, in, out, count);
    if (count % 16 == 5) out[count * pixelBytes] = 0;
}
template <int sampleBytes, int pixelBytes>
void DropsTheTail(const unsigned char* table, const unsigned char* in, unsigned char* out, std::int32_t count)
{
    const Shape s = {"", sampleBytes, pixelBytes};
    TableMap(s, table, in, out, count - count % 4);
}
template <int sampleBytes, int pixelBytes>
void ReadsTheFirstSample(const unsigned char* table, const unsigned char* in, unsigned char* out, std::int32_t count)
{
    for (int p = 0; p < count; ++p) {
        unsigned a = in[p * pixelBytes];
        if (sampleBytes == 2) a |= static_cast<unsigned>(in[p * pixelBytes + 1]) << 8;
        std::memmove(out + p * pixelBytes, table + static_cast<std::size_t>(a) * pixelBytes, pixelBytes);
    }
}

TEST(MapKernels, TheSelfCheckRefusesAKernelWrongAnywhere)
{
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
        table[2 * 200 + 1] = 254;
        EXPECT_FALSE(MatchesTable(gray, table.data(), 1, 2));
    }
    // And the right one passes the same check.
    const std::vector<unsigned char> table = NoiseTable(shapes[3], 5);
    EXPECT_TRUE(MatchesTable(
        [](const unsigned char* t, const unsigned char* in, unsigned char* out, std::int32_t n) {
            TableMap(shapes[3], t, in, out, n);
        },
        table.data(), 2, 8));
}

PixelMap brokenAt[mapIsaCount];  // what the seam puts at each instruction set
PixelMap SwapKernel(int isa, PixelMap kernel) { return brokenAt[isa] != nullptr ? brokenAt[isa] : kernel; }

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
    const ChosenMap normal = ChooseOpacityMap(table.data(), 2, 8, mapIsaCount - 1, false);
    EXPECT_EQ(normal.isa, mapIsaSse2);
    EXPECT_EQ(normal.map, OpacityKernel(mapIsaSse2, 2, 8, false));
    brokenAt[mapIsaSse2] = WrongAtTheLastValue<2, 8>;
    const ChosenMap none = ChooseOpacityMap(table.data(), 2, 8, mapIsaCount - 1, false);
    EXPECT_EQ(none.map, nullptr);
    EXPECT_EQ(none.isa, mapIsaTable);
    // A good kernel above a broken one is still taken; none above the ceiling.
    brokenAt[ProcessorMapIsa()] = OpacityKernel(mapIsaSse2, 2, 8, false);
    EXPECT_EQ(ChooseOpacityMap(table.data(), 2, 8, mapIsaCount - 1, false).isa, ProcessorMapIsa());
    EXPECT_EQ(ChooseOpacityMap(table.data(), 2, 8, mapIsaTable, false).map, nullptr);
}

TEST(MapKernels, InstructionSetNames)
{
    for (int isa = 0; isa < mapIsaCount; ++isa) EXPECT_EQ(MapIsaByName(MapIsaName(isa)), isa);
    EXPECT_EQ(MapIsaByName("avx512"), -1);
    EXPECT_EQ(MapIsaByName(nullptr), -1);
    EXPECT_GE(ProcessorMapIsa(), mapIsaSse2);  // both builds require SSE2
}

// ---- Whole conversions -----------------------------------------------------------

// Caps the instruction set, as MATTEFORGER_ISA does on Windows.
int ceiling = mapIsaCount - 1;
struct CeilingInPlace {
    explicit CeilingInPlace(int isa)
    {
        ceiling = isa;
        isaCeilingSetting = [] { return ceiling; };
    }
    ~CeilingInPlace() { isaCeilingSetting = nullptr; }
};

std::vector<std::string> calls;
void MF_CDECL NoteProgress(int32 done, int32 total) { calls.push_back(std::to_string(done) + "/" + std::to_string(total)); }
Boolean MF_CDECL NoteAbort()
{
    calls.push_back("abort");
    return 0;
}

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
    const int rowBytes = p.width * p.planes * bps + p.padding;
    const std::size_t bytes = static_cast<std::size_t>(rowBytes) * p.height;
    Result r;
    r.memory.resize(p.shared ? bytes : 2 * bytes);
    unsigned state = 77;
    for (unsigned char& b : r.memory) b = static_cast<unsigned char>(Noise(state));
    ConversionJob job = {};
    job.mode = p.mode;
    job.planes = static_cast<int16>(p.planes);
    job.inData = r.memory.data();
    job.outData = r.memory.data() + (p.shared ? 0 : bytes);
    job.inRowBytes = job.outRowBytes = rowBytes;
    job.inColumnBytes = job.outColumnBytes = p.planes * bps;
    job.progress = NoteProgress;
    job.abort = NoteAbort;
    FilterRecord colours = {};
    colours.foreground = {51000, 700, 65535};
    colours.background = {3, 40000, 12345};
    job.colours = NormaliseHostColours(colours, hostOther);
    job.rect = {0, 0, static_cast<int16>(p.height), static_cast<int16>(p.width)};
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
        const Result want = Convert(p, literal::ConvertTransparencyToMask);
        for (int isa = mapIsaTable; isa < mapIsaCount; ++isa) {
            SCOPED_TRACE(MapIsaName(isa));
            CeilingInPlace in(isa);
            const Result got = Convert(p, ConvertTransparencyToMask);
            EXPECT_EQ(got.result, noErr);
            EXPECT_TRUE(got.memory == want.memory) << "output differs";
            EXPECT_EQ(got.calls, want.calls);
        }
    }
}

TEST(MapConversion, ABrokenKernelIsNotUsedForTheConversion)
{
    SeamInPlace seam;
    brokenAt[mapIsaSse2] = WrongAtTheLastValue<1, 4>;
    // Opacity 255 everywhere the broken kernel would show.
    const Picture p = {plugInModeRGBColor, 4, 1733, 1821, 3, false};
    Result want = Convert(p, literal::ConvertTransparencyToMask);
    const Result got = Convert(p, ConvertTransparencyToMask);
    EXPECT_TRUE(got.memory == want.memory);
}

}  // namespace
