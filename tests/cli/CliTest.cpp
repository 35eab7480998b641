// matteforger run as a user runs it: pictures in, masks out, exit codes and
// messages; the real plug-in in both workers and stand-in plug-ins that
// fault, hang or wait for a cancel.
#include <signal.h>
#include <zlib.h>

#include <dirent.h>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <ostream>
#include <set>
#include <sstream>
#include <thread>

#include "Runner.h"
#include "tests/common/ReferenceMask.h"

using cli::Pixels;

namespace {

// Maps a 16-bit file sample from 0..65535 to the host scale, which ends at 32768: 0 stays 0 and
// 65535 becomes 32768. About two file values share each host step, so the mapping loses
// information.
unsigned ToHost(unsigned v) { return static_cast<unsigned>(std::lround(v * 32768.0 / 65535.0)); }
// The way back, exact at both ends but not between them. File value 1 goes to host 0.5000076,
// rounds to 1 and returns as 2; 65534 goes to host 32767 and returns as 65533. A sample that must
// stay bit for bit therefore cannot take this trip, which is why Expected copies unchanged samples
// from the input.
unsigned ToFile(unsigned h) { return static_cast<unsigned>(std::lround(h * 65535.0 / 32768.0)); }

reference::Colour Colour(std::uint32_t rgb)
{
    // Multiplying by 257 repeats the byte in both halves of the 16-bit value, so 0xFF gives
    // exactly 0xFFFF and 0x80 gives 0x8080. A shift by eight would leave white short of full
    // scale. The right shift binds tighter than the mask, so each byte is moved down first and cut
    // out afterwards.
    return {static_cast<std::uint16_t>((rgb >> 16 & 0xFF) * 257), static_cast<std::uint16_t>((rgb >> 8 & 0xFF) * 257),
            static_cast<std::uint16_t>((rgb & 0xFF) * 257)};
}

struct Rect {
    // The fields stand in the order of the numbers given to --rect, so a case can repeat its
    // option text as an initializer. A width of 0 works as the marker because the command itself
    // refuses rectangles without a width or height.
    int x = 0, y = 0, w = 0, h = 0;  // w 0: the whole picture
};

// What the plug-in makes of `in`, stated independently: the reference
// arithmetic on the host scale, and 16-bit samples it leaves as they were
// keep their file value.
Pixels Expected(const Pixels& in, std::uint32_t fore, std::uint32_t back, Rect r = {})
{
    // The default rectangle is widened here, before the loops use it. Any other rectangle must lie
    // inside the picture, since the loops index the samples without checking.
    if (r.w == 0) r = {0, 0, in.width, in.height};
    const bool deep = in.bits == 16;
    // The mode depends on colour bands and depth only: transparency does not change it, so gray
    // with alpha (2 bands) takes the same mode as plain gray, and RGBA the same as RGB.
    const int mode = in.bands <= 2 ? (deep ? 10 : 1) : (deep ? 11 : 3);
    // Starting from a copy of the input means that samples outside the rectangle are expected
    // unchanged, including their transparency.
    Pixels out = in;
    for (int y = r.y; y < r.y + r.h; ++y)
        for (int x = r.x; x < r.x + r.w; ++x) {
            unsigned host[4];
            // The whole pixel is converted before any band is computed, because ExpectedSample is
            // given all bands of the pixel as well as the one it works out. The array has room for
            // four bands, the most a picture here may have. Samples of 8-bit pictures go in
            // unscaled.
            for (int b = 0; b < in.bands; ++b) host[b] = deep ? ToHost(in.At(x, y, b)) : in.At(x, y, b);
            for (int b = 0; b < in.bands; ++b) {
                const unsigned h =
                    reference::ExpectedSample(mode, in.bands, b, host, host[b], Colour(fore), Colour(back), false);
                // An 8-bit result is used as it is. At 16 bits a result equal to the host sample
                // means that the filter left it alone, and then the file value is taken from the
                // input: a file sample of 1 is host 1, and ToFile would turn it into 2. Only
                // samples that changed are scaled back.
                out.samples[(static_cast<std::size_t>(y) * in.width + x) * in.bands + b] =
                    !deep ? h : h == host[b] ? in.At(x, y, b) : ToFile(h);
            }
        }
    return out;
}

// Compares shape first and samples second. The ASSERT lines leave only this function, not the test
// that called it, so a test goes on after a mismatch and is still marked as failed. One summary
// line reports the number of wrong samples and the first of them, instead of a line for each
// sample.
void ExpectSame(const Pixels& got, const Pixels& want, unsigned tolerance = 0)
{
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    ASSERT_EQ(got.bands, want.bands);
    ASSERT_EQ(got.bits, want.bits);
    std::size_t wrong = 0, first = 0;
    for (std::size_t i = 0; i < want.samples.size(); ++i) {
        const unsigned a = got.samples[i], b = want.samples[i];
        // The larger value comes first in the subtraction because the samples are unsigned and a
        // negative difference would wrap to a huge one. The counter is only reached when the
        // tolerance is exceeded, and its old value is 0 just once, so `first` keeps the index of
        // the earliest wrong sample.
        if ((a > b ? a - b : b - a) > tolerance && wrong++ == 0) first = i;
    }
    EXPECT_EQ(wrong, 0u) << "first at sample " << first << ": " << got.samples[first] << " want "
                         << want.samples[first];
}

// An opaque result as written without its transparency: gray or RGB at
// the same depth. Only a result that is opaque everywhere can be.
Pixels WithoutAlpha(const Pixels& in)
{
    Pixels out = in;
    out.bands = in.bands - 1;
    out.samples.clear();
    const unsigned full = in.bits == 16 ? 65535 : 255;
    for (std::size_t i = 0; i < in.samples.size(); ++i) {
        // Transparency is the last band of each pixel, so with four bands the samples 3, 7, 11 and
        // so on are dropped. Each dropped sample is also checked: one that is not full fails the
        // test, though the shortened picture is still returned.
        if (i % in.bands != static_cast<std::size_t>(in.bands - 1)) out.samples.push_back(in.samples[i]);
        else EXPECT_EQ(in.samples[i], full) << "pixel " << i / in.bands << " is not opaque";
    }
    return out;
}

// A result as the command writes it: without its transparency when that
// is opaque everywhere.
Pixels Written(const Pixels& mask)
{
    // One and three bands have no transparency to drop, so an odd band count returns at once.
    if (mask.bands % 2 != 0) return mask;
    const unsigned full = mask.bits == 16 ? 65535 : 255;
    // Starts at the first pixel's transparency and steps by whole pixels: 3, 7, 11 for four bands,
    // 1, 3, 5 for two. A single sample below full is enough to keep the band for the whole
    // picture.
    for (std::size_t i = mask.bands - 1; i < mask.samples.size(); i += mask.bands)
        if (mask.samples[i] != full) return mask;
    return WithoutAlpha(mask);
}

// ---- The mask, every layout --------------------------------------------------------

struct MaskCase {
    // Becomes the last part of the test's name through the generator given to the instantiation,
    // so it has to be unique and made of letters and digits, as GoogleTest requires.
    const char* label;
    int bands, bits;
    std::vector<std::string> options;
    // The colours and the rectangle repeat in numbers what `options` says in text. The command
    // sees only the text and Expected only the numbers, so a new case has to state both alike;
    // without -f and -b the numbers are black and white.
    std::uint32_t fore, back;
    Rect rect;
    // GoogleTest finds this by argument-dependent lookup and prints the label for a failing case,
    // where it would otherwise dump the bytes of the struct.
    friend void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.label; }
};

class Mask : public testing::TestWithParam<MaskCase> {};

// Runs the command once on a generated picture and compares its file with the mask Expected
// computes from the same samples. The options under test go first and the fixed arguments after
// them, so a case can hold any options except those for input, output and jobs.
TEST_P(Mask, FollowsTheReferenceAndKeepsTheLayout)
{
    const MaskCase& c = GetParam();
    const std::string folder = cli::Folder();
    const Pixels in = cli::Ramp(c.bands, c.bits);
    cli::Save(in, folder + "/in.png");
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {folder + "/in.png", "-o", folder + "/out.png", "-j", "1"});
    const cli::Outcome run = cli::Run(args);
    // Has to stop the test here: without a successful run there may be no output file for the load
    // below.
    ASSERT_EQ(run.code, 0) << run.err;
    // Quiet, as Unix tools are: nothing on either stream when all went well.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    // Every pixel comes out opaque: the transparency stays only when asked
    // for, or when the pixels outside a rectangle keep theirs.
    const bool keeps = c.rect.w > 0 || std::count(c.options.begin(), c.options.end(), "--keep-alpha") > 0;
    const Pixels want = Expected(in, c.fore, c.back, c.rect);
    // Only even band counts have transparency to lose. When it is not kept, WithoutAlpha shortens
    // the expected picture and at the same time checks that the reference arithmetic made every
    // pixel opaque. For a rectangle or --keep-alpha the expected picture keeps its band count.
    ExpectSame(cli::Load(folder + "/out.png"), c.bands % 2 == 0 && !keeps ? WithoutAlpha(want) : want);
}

// Each row checks one pairing of layout and options. Colour texts are given in several notations
// with the number they must come to: #f80 doubles each digit to 0xFF8800, and navy is 0x000080.
// The rectangles include one that starts at the corner 0,0, at 16 bits and without transparency.
INSTANTIATE_TEST_SUITE_P(
    Layouts, Mask,
    testing::Values(MaskCase{"Rgba8", 4, 8, {}, 0x000000, 0xFFFFFF, {}},
                    MaskCase{"Rgba8Colours", 4, 8, {"-f", "#ff8000", "-b", "navy"}, 0xFF8000, 0x000080, {}},
                    MaskCase{"Rgba8ShortHex", 4, 8, {"--foreground=#f80", "--background=#08f"}, 0xFF8800, 0x0088FF, {}},
                    MaskCase{"Rgb8NoTransparency", 3, 8, {"-b", "#336699"}, 0, 0x336699, {}},
                    MaskCase{"GrayAlpha8", 2, 8, {"-f", "#404040"}, 0x404040, 0xFFFFFF, {}},
                    MaskCase{"Gray8", 1, 8, {}, 0, 0xFFFFFF, {}},
                    MaskCase{"Rgba8Rect", 4, 8, {"--rect", "3,2,20,5"}, 0, 0xFFFFFF, {3, 2, 20, 5}},
                    MaskCase{"Rgba16", 4, 16, {"-f", "#102030"}, 0x102030, 0xFFFFFF, {}},
                    MaskCase{"GrayAlpha16", 2, 16, {}, 0, 0xFFFFFF, {}},
                    MaskCase{"Rgba8KeepAlpha", 4, 8, {"--keep-alpha"}, 0, 0xFFFFFF, {}},
                    MaskCase{"GrayAlpha16KeepAlpha", 2, 16, {"--keep-alpha"}, 0, 0xFFFFFF, {}},
                    MaskCase{"Rgba16Rect", 4, 16, {"-r", "10,20,100,50"}, 0, 0xFFFFFF, {10, 20, 100, 50}},
                    MaskCase{"Rgb16Rect", 3, 16, {"-r", "0,0,7,9"}, 0, 0xFFFFFF, {0, 0, 7, 9}}),
    [](const testing::TestParamInfo<MaskCase>& i) { return std::string(i.param.label); });

TEST(Sixteen, SamplesOutsideTheRectangleComeBackBitForBit)
{
    // Odd file values do not survive the host scale's round trip: only a
    // copy of the input keeps them.
    const std::string folder = cli::Folder();
    Pixels in = cli::Ramp(4, 16, 300, 200);
    // Multiplying the index scatters the values over the 16-bit range, and the final OR makes each
    // one odd. Sample 0 becomes 1, which a trip through the host scale would return as 2, so a
    // lossy copy outside the rectangle shows at the very first sample.
    for (std::size_t i = 0; i < in.samples.size(); ++i) in.samples[i] = ((i * 2654435761u) >> 16 & 0xFFFF) | 1;
    cli::Save(in, folder + "/in.png");
    const cli::Outcome run = cli::Run({folder + "/in.png", "-o", folder + "/out.png", "-r", "50,40,100,60"});
    ASSERT_EQ(run.code, 0) << run.err;
    const Pixels out = cli::Load(folder + "/out.png");
    std::size_t outside = 0, changed = 0;
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            // The rectangle 50,40,100,60 covers columns 50 to 149 and rows 40 to 99; its far edges
            // are exclusive. The remaining 54000 pixels give 216000 samples, the number that
            // `outside` reaches for the message.
            if (x >= 50 && x < 150 && y >= 40 && y < 100) continue;
            for (int b = 0; b < 4; ++b, ++outside) changed += out.At(x, y, b) != in.At(x, y, b);
        }
    EXPECT_EQ(changed, 0u) << "of " << outside;
    // Covers the inside as well, where the samples do go through the host scale. Outside the
    // rectangle Expected holds copies of the input, so this repeats the exact comparison there.
    ExpectSame(out, Expected(in, 0, 0xFFFFFF, {50, 40, 100, 60}));
}

TEST(Sixteen, GrayWithTransparencyStaysGraySixteenBits)
{
    const std::string folder = cli::Folder();
    cli::Save(cli::Ramp(2, 16, 40, 30), folder + "/in.png");
    // Opaque everywhere: gray alone, unless the transparency is to be kept.
    for (const bool keep : {false, true}) {
        // A name of its own: libvips would hand back an earlier load of the same name.
        const std::string written = folder + (keep ? "/kept.png" : "/out.png");
        // The same input runs twice, with and without the option, so the difference in band count
        // can only come from --keep-alpha.
        std::vector<std::string> args = {folder + "/in.png", "-o", written};
        if (keep) args.push_back("--keep-alpha");
        ASSERT_EQ(cli::Run(args).code, 0);
        const vips::VImage out = vips::VImage::new_from_file(written.c_str());
        EXPECT_EQ(out.bands(), keep ? 2 : 1);
        // The sample format is read from the file as libvips opens it, since a result cut down to
        // 8 bits would still have the right number of bands.
        EXPECT_EQ(out.format(), VIPS_FORMAT_USHORT);
    }
}

// ---- Formats and metadata ---------------------------------------------------------

struct FormatCase {
    // Used in three ways: as the file extension of input and output, which picks the format, as
    // the text printed for a failing case, and as the last part of the test's name. It must
    // therefore be a plain word without a dot.
    const char* suffix;
    // Three bands for the formats tested without an alpha band in the input, four for the others.
    int bands;
    // Lossy savers: the mean difference allowed (a wrong picture is off by
    // about a hundred; lossy WebP of this busy ramp by about seven); 0: exact
    // (WebP masks are written lossless).
    double meanError;
    friend void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.suffix; }
};

class Formats : public testing::TestWithParam<FormatCase> {};

// Saves a ramp in the format, runs the command on it and expects the output in the same format
// with the right mask. The expectation is built from the saved file read back, not from the ramp,
// because a lossy saver has already changed the samples the command gets to see.
TEST_P(Formats, RoundTripThroughTheSameFormat)
{
    const FormatCase& c = GetParam();
    const std::string folder = cli::Folder();
    const Pixels in = cli::Ramp(c.bands, 8, 64, 48);
    const std::string inPath = folder + "/in." + c.suffix, outPath = folder + "/out." + c.suffix;
    std::string saveAs = inPath;
    // The bracketed text is a save option that libvips takes from the end of a file name; the file
    // itself is still named by inPath. Without it the WebP input would be lossy.
    if (std::string(c.suffix) == "webp") saveAs += "[lossless]";
    cli::ToImage(in).write_to_file(saveAs.c_str());
    const Pixels read = cli::Load(inPath);  // what the file holds, as the command reads it
    const cli::Outcome run = cli::Run({inPath, "-o", outPath, "-f", "#204060", "-b", "#e0c0a0"});
    ASSERT_EQ(run.code, 0) << run.err;
    const vips::VImage out = vips::VImage::new_from_file(outPath.c_str());
    // The output's loader is compared with the input's, so no table of names is needed where
    // suffix and loader differ, as with jpg and jpegload. The first three letters are enough to
    // tell these loader families apart.
    EXPECT_EQ(std::string(out.get_string("vips-loader")).substr(0, 3), std::string(vips::VImage::new_from_file(inPath.c_str()).get_string("vips-loader")).substr(0, 3));
    Pixels want = Expected(read, 0x204060, 0xE0C0A0);
    Pixels got = cli::FromImage(out);
    // The mask is opaque everywhere, and written without its transparency
    // (a GIF loader gives one back all the same).
    if (got.bands == 3 && want.bands == 4) want = WithoutAlpha(want);
    // Zero demands equal samples, and a shape mismatch is reported by ExpectSame. For the lossy
    // formats single samples may be well off, so only the mean over all samples is held to the
    // limit: 12.0 allows an average of twelve levels out of 255.
    if (c.meanError == 0) {
        ExpectSame(got, want);
    } else {
        // Checked before the loop because it indexes both pictures by the same position.
        ASSERT_EQ(got.samples.size(), want.samples.size());
        double sum = 0;
        for (std::size_t i = 0; i < got.samples.size(); ++i)
            sum += std::abs(static_cast<double>(got.samples[i]) - want.samples[i]);
        EXPECT_LT(sum / got.samples.size(), c.meanError);
    }
}

INSTANTIATE_TEST_SUITE_P(Suffixes, Formats,
                         testing::Values(FormatCase{"png", 4, 0}, FormatCase{"tif", 4, 0}, FormatCase{"webp", 4, 0},
                                         FormatCase{"jpg", 3, 3.0}, FormatCase{"gif", 3, 0},
                                         FormatCase{"avif", 4, 12.0}, FormatCase{"heic", 4, 12.0},
                                         FormatCase{"jxl", 4, 12.0}),
                         [](const testing::TestParamInfo<FormatCase>& i) { return std::string(i.param.suffix); });

TEST(Formats, OutputFormatFollowsTheSuffixOrTheFormatOption)
{
    const std::string folder = cli::Folder();
    cli::Save(cli::Ramp(4, 8), folder + "/a.png");
    // No --format here: the .tif of the output name alone decides. In the second run there is no
    // output name to go by, so --format both picks the saver and gives the suffix, and a.png
    // becomes a.webp in the given folder.
    ASSERT_EQ(cli::Run({folder + "/a.png", "-o", folder + "/a.tif"}).code, 0);
    EXPECT_EQ(std::string(vips::VImage::new_from_file((folder + "/a.tif").c_str()).get_string("vips-loader")),
              "tiffload");
    ASSERT_EQ(cli::Run({folder + "/a.png", "--out-dir", folder, "--format", "webp"}).code, 0);
    EXPECT_EQ(std::string(vips::VImage::new_from_file((folder + "/a.webp").c_str()).get_string("vips-loader")),
              "webpload");
}

// Gives a PNG a colour profile and a resolution, then checks that both arrive in a PNG and a TIFF
// mask. libvips counts pixels per millimetre, so 300 dots per inch is 300 / 25.4, about 11.81. The
// two directions differ so that swapped values would show.
TEST(Metadata, ProfileAndResolutionAreKept)
{
    const std::string folder = cli::Folder();
    vips::VImage in = cli::ToImage(cli::Ramp(4, 8, 64, 32));
    // The built-in sRGB profile, attached by a transform to it.
    in = in.icc_transform("srgb", vips::VImage::option()->set("input_profile", "srgb"))
             .copy(vips::VImage::option()->set("xres", 300 / 25.4)->set("yres", 150 / 25.4));
    in = in.cast(VIPS_FORMAT_UCHAR);
    in.write_to_file((folder + "/in.png").c_str());
    // The input is read back because the comparison must be with the profile the command finds in
    // the file.
    const vips::VImage reread = vips::VImage::new_from_file((folder + "/in.png").c_str());
    // Makes sure that the input carries a profile at all; otherwise the comparison below would
    // have nothing to compare.
    ASSERT_TRUE(reread.get_typeof(VIPS_META_ICC_NAME) != 0);
    for (const char* suffix : {"png", "tif"}) {
        const std::string out = folder + "/out." + suffix;
        ASSERT_EQ(cli::Run({folder + "/in.png", "-o", out}).code, 0);
        const vips::VImage o = vips::VImage::new_from_file(out.c_str());
        ASSERT_TRUE(o.get_typeof(VIPS_META_ICC_NAME) != 0) << suffix;
        std::size_t a = 0, b = 0;
        const void* pa = reread.get_blob(VIPS_META_ICC_NAME, &a);
        const void* pb = o.get_blob(VIPS_META_ICC_NAME, &b);
        // The lengths must agree before the bytes are compared, or memcmp could read past the
        // shorter profile.
        ASSERT_EQ(a, b) << suffix;
        EXPECT_EQ(std::memcmp(pa, pb, a), 0) << suffix;
        // The files store the resolution in units of their own, PNG for instance in whole pixels
        // per metre, so a value comes back slightly rounded: 11811 per metre instead of 11811.02.
        EXPECT_NEAR(o.xres(), 300 / 25.4, 0.01) << suffix;
        EXPECT_NEAR(o.yres(), 150 / 25.4, 0.01) << suffix;
    }
}

// ---- Standard input and output ----------------------------------------------------

TEST(Streams, StandardInToStandardOut)
{
    const std::string folder = cli::Folder();
    const Pixels in = cli::Ramp(4, 8);
    cli::Save(in, folder + "/in.png");
    // The picture's bytes are fed to standard input. With -v the command also talks, and the check
    // on `err` shows that this goes to standard error; a word of it on standard output would spoil
    // the picture that is loaded from there below.
    const cli::Outcome run = cli::Run({"-", "-o", "-", "-v"}, {}, cli::ReadAll(folder + "/in.png"));
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(cli::Has(run.err, "standard input -> standard output")) << run.err;
    cli::WriteAll(folder + "/out.png", run.out);
    ExpectSame(cli::Load(folder + "/out.png"), Written(Expected(in, 0, 0xFFFFFF)));
    // A dash must be taken as the stream, not as a file name, so no file called "-" may turn up in
    // the working folder.
    EXPECT_FALSE(cli::Exists("-"));
    const cli::Outcome tif = cli::Run({"-", "-o", "-", "--format", "tif"}, {}, cli::ReadAll(folder + "/in.png"));
    ASSERT_EQ(tif.code, 0) << tif.err;
    // These two letters open a little-endian TIFF. There is no output name with a suffix here, so
    // the format can only have come from --format.
    EXPECT_EQ(tif.out.substr(0, 2), "II");
}

// ---- Broken files -------------------------------------------------------------------

struct Chunk {
    // The layout of a PNG chunk follows from these two: the type stands at at + 4, the data at at
    // + 8 and the CRC at at + 8 + length. The code that spoils files below relies on these
    // offsets.
    std::size_t at, length;  // at: offset of the length field
    std::string type;
};

// Walks the chunks of a well-formed PNG and returns where each one starts. The offsets belong to
// the string that was passed in; after bytes are inserted or removed they no longer hold for the
// chunks behind that place.
std::vector<Chunk> Chunks(const std::string& png)
{
    std::vector<Chunk> chunks;
    // Skips the eight signature bytes, so the first chunk, IHDR, is always found at 8.
    std::size_t at = 8;
    // Twelve bytes is the smallest chunk: four each for length, type and CRC, with no data. The
    // test stops the walk before it reads a length field past the end.
    while (at + 12 <= png.size()) {
        const auto* p = reinterpret_cast<const unsigned char*>(png.data() + at);
        const std::size_t length = static_cast<std::size_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
        chunks.push_back({at, length, png.substr(at + 4, 4)});
        // IHDR at 8 has 13 bytes of data, so the next chunk starts at 8 + 12 + 13 = 33.
        at += 12 + length;
    }
    return chunks;
}

// Recomputes a chunk's CRC after its data was changed, so that a reader gets past the checksum and
// meets the damage itself. It has to be the last step of an edit. The chunk's length must still be
// the one in `c`, since the CRC's place is worked out from it.
void FixCrc(std::string* png, const Chunk& c)
{
    // The CRC covers the type and the data but not the length field: it starts four bytes into the
    // chunk and takes four bytes more than the data.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png->data() + c.at + 4), static_cast<uInt>(c.length + 4));
    for (int i = 0; i < 4; ++i) (*png)[c.at + 8 + c.length + i] = static_cast<char>(crc >> (24 - 8 * i));
}

std::string MakeChunk(const std::string& type, const std::string& data)
{
    std::string c(4, '\0');
    for (int i = 0; i < 4; ++i) c[i] = static_cast<char>(data.size() >> (24 - 8 * i));
    // The four zero bytes only make room for the CRC. FixCrc then fills them in, with the chunk at
    // offset 0 because the string holds nothing else. One byte of data gives 4 + 4 + 1 + 4 = 13
    // bytes in all.
    c += type + data + std::string(4, '\0');
    std::string png = c;
    FixCrc(&png, {0, data.size(), type});
    return png;
}

std::string Be32(std::uint32_t v)
{
    // PNG stores its numbers with the highest byte first: 40000 is 0x9C40 and comes out as 00 00
    // 9C 40. A string made this way may hold zero bytes, so it must be joined as a string and
    // never passed on as a C string.
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A palette picture whose pixels name entries the palette does not have.
std::string PaletteOutOfRange(bool withTransparency)
{
    const std::string signature = "\x89PNG\r\n\x1a\n";
    // Four wide and two high, then 8 bits per pixel, colour type 3 for a palette, and zero for
    // compression, filter and interlace. The explicit length is needed because the literal holds
    // zero bytes, at which a plain conversion would stop.
    std::string ihdr = Be32(4) + Be32(2) + std::string("\x08\x03\x00\x00\x00", 5);
    // Each row is one filter byte of 0 and four palette indices: 0 1 7 1 and then 1 9 0 0. With
    // two palette entries only 0 and 1 are valid, so the first bad pixel is index 7 at column 2 of
    // row 0, which is the place the expected message names; the 9 in the second row comes later.
    std::string raw = std::string("\0", 1) + std::string("\x00\x01\x07\x01", 4) + std::string("\0", 1) +
                      std::string("\x01\x09\x00\x00", 4);
    // compressBound gives the largest size the result can have. compress then replaces it with the
    // real size, and the string is cut to that, so no padding ends up in the IDAT chunk.
    uLongf size = compressBound(raw.size());
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
    packed.resize(size);
    std::string png = signature + MakeChunk("IHDR", ihdr) + MakeChunk("PLTE", std::string("\xff\x00\x00\x00\x00\xff", 6));
    // Transparency for the two palette entries, placed after PLTE and before IDAT as PNG requires.
    if (withTransparency) png += MakeChunk("tRNS", std::string("\x80\x40", 2));
    return png + MakeChunk("IDAT", packed) + MakeChunk("IEND", "");
}

struct Broken {
    std::string label, bytes, message;
};

// Builds each bad file from one good PNG by a single kind of damage, paired with words its message
// must contain. Every case starts again from an untouched copy. Where the damage lies behind the
// CRC, FixCrc is called so that the reason reported is that damage and not the checksum.
std::vector<Broken> BrokenFiles()
{
    // A valid picture to spoil: RGBA with some structure, one IDAT.
    Pixels p = cli::Ramp(4, 8, 40, 30);
    std::size_t size = 0;
    void* buffer = nullptr;
    cli::ToImage(p).write_to_buffer(".png", &buffer, &size);
    const std::string good(static_cast<const char*>(buffer), size);
    // libvips handed over a buffer that the caller has to free with g_free; the bytes were copied
    // into `good` just before.
    g_free(buffer);
    const std::vector<Chunk> chunks = Chunks(good);
    std::vector<Broken> cases;
    // Cut at every chunk boundary, and inside each chunk's data.
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        // The chunk's position goes into the label to keep labels apart when a type occurs more
        // than once. For the first chunk only the eight signature bytes remain.
        cases.push_back({"CutBefore" + chunks[i].type + std::to_string(i), good.substr(0, chunks[i].at), "truncated"});
        // An empty chunk such as IEND has no inside to cut, and half of a very short one could
        // fall on its edge. For IHDR, at 8 with 13 bytes of data, the file ends after 8 + 8 + 6 =
        // 22 bytes.
        if (chunks[i].length > 2)
            cases.push_back({"CutInside" + chunks[i].type + std::to_string(i),
                             good.substr(0, chunks[i].at + 8 + chunks[i].length / 2), "truncated"});
    }
    cases.push_back({"CutInSignature", good.substr(0, 5), "not a picture"});
    for (const Chunk& c : chunks) {
        std::string bad = good;
        // Flips a bit in the second of the four CRC bytes. The data stays correct, so only the
        // comparison of checksums can notice it.
        bad[c.at + 8 + c.length + 1] ^= 0x10;
        cases.push_back({"CrcOf" + c.type, bad, "CRC"});
    }
    for (const Chunk& c : chunks) {
        if (c.type != "IDAT") continue;
        std::string bad = good;
        // The first two data bytes are the zlib header, so the third begins the deflate stream.
        // Its lowest bit marks the last block and the next two hold the block type; 0x04 flips the
        // upper one of these.
        bad[c.at + 8 + 2] ^= 0x04;  // the first deflate byte: block type
        FixCrc(&bad, c);
        cases.push_back({"DeflateBlockType", bad, "damaged: the compressed data is corrupt"});
        bad = good;
        bad[c.at + 8 + c.length / 2] ^= 0x5A;
        FixCrc(&bad, c);
        cases.push_back({"DeflateData", bad, "damaged"});
        bad = good;
        // The checksum is the last thing in the zlib stream, so all pixels still decompress
        // correctly and only the final comparison fails.
        bad[c.at + 8 + c.length - 1] ^= 0x01;  // the zlib stream's Adler-32
        FixCrc(&bad, c);
        cases.push_back({"Adler32", bad, "damaged: the compressed data's checksum does not match"});
    }
    {
        std::string bad = good;  // 40000 x 40000 declared, with a valid CRC
        // Offset 16 is the signature's 8 bytes plus the 8 bytes of length and type, where IHDR's
        // width begins; the height follows at 20. Replacing eight bytes with eight keeps every
        // later offset valid, so FixCrc can use the old chunk entry.
        bad.replace(16, 8, Be32(40000) + Be32(40000));
        FixCrc(&bad, chunks[0]);
        cases.push_back({"HugeDeclaredSize", bad, "larger than a filter host can hand over (32767 x 32767)"});
        bad = good;  // 12000 x 9000 declared: allowed, but the data runs out
        // Both sides are under the 32767 limit, so the size alone is no reason to refuse. The data
        // still holds only the original 40 x 30 pixels, hence the different message.
        bad.replace(16, 8, Be32(12000) + Be32(9000));
        FixCrc(&bad, chunks[0]);
        cases.push_back({"LargeDeclaredSizeNoData", bad, "truncated"});
        bad = good;
        bad.replace(16, 4, Be32(0));
        FixCrc(&bad, chunks[0]);
        cases.push_back({"ZeroWidth", bad, "damaged"});
    }
    {
        // A header that promises 30000 x 30000 in a few kilobytes: refused
        // before anything is decoded or reserved for it.
        std::string bad = good;
        bad.replace(16, 8, Be32(30000) + Be32(30000));
        FixCrc(&bad, chunks[0]);
        // Dropping 12 bytes takes away exactly the empty IEND chunk. The message expected is the
        // one for a truncated file although the size would be allowed.
        cases.push_back({"TinyFileDeclaring30000Squared", bad.substr(0, bad.size() - 12), "truncated"});
        // A bad CRC in an ancillary chunk is damage as much as in any other.
        bad = good;
        // The lower-case first letter marks a chunk that a reader may skip if it does not know it.
        // It is inserted straight after IHDR, and its last byte, the one altered, belongs to its
        // CRC.
        std::string extra = MakeChunk("fuNk", "payload");
        extra[extra.size() - 1] ^= 0x01;
        bad.insert(chunks[1].at, extra);
        cases.push_back({"CrcOfAncillaryChunk", bad, "CRC"});
    }
    cases.push_back({"PaletteIndexOutOfRange", PaletteOutOfRange(false), "palette index 7 at 2,0 is past the palette's 2 entries"});
    cases.push_back({"PaletteIndexOutOfRangeWithTransparency", PaletteOutOfRange(true), "damaged"});
    cases.push_back({"TextFile", "This is not a picture, just some words.\n", "not a picture"});
    cases.push_back({"Empty", "", "empty file"});
    return cases;
}

// Runs the command once for each bad file. Each must end with exit code 4, name the file and the
// reason, and leave no output.
TEST(BrokenFiles, EachIsRefusedWithItsReasonAndNothingIsWritten)
{
    const std::string folder = cli::Folder();
    for (const Broken& b : BrokenFiles()) {
        SCOPED_TRACE(b.label);
        // Labels become file names, and the check after the loop takes any name containing "out"
        // for a leftover. A label must not contain those letters in lower case;
        // PaletteIndexOutOfRange passes because of its capital O.
        const std::string in = folder + "/" + b.label + ".png", out = folder + "/" + b.label + "-out.png";
        cli::WriteAll(in, b.bytes);
        const cli::Outcome run = cli::Run({in, "-o", out, "-j", "1"});
        EXPECT_EQ(run.code, 4) << run.err;
        EXPECT_TRUE(cli::Has(run.err, "matteforger: cannot read " + in + ": ")) << run.err;
        EXPECT_TRUE(cli::Has(run.err, b.message)) << run.err;
        EXPECT_FALSE(cli::Has(run.err, "WARNING")) << run.err;  // one message, not the library's chatter
        EXPECT_FALSE(cli::Exists(out));
    }
    // Nothing but the inputs: no output and no half-written file.
    for (const std::string& name : cli::List(folder)) EXPECT_EQ(name.find("out"), std::string::npos) << name;
}

TEST(BrokenFiles, NamesThatAreNoPicture)
{
    const std::string folder = cli::Folder();
    // The folder's name ends like a picture's, so the refusal has to come from what it is and not
    // from the suffix.
    EXPECT_EQ(mkdir((folder + "/folder.png").c_str(), 0755), 0);
    struct Case {
        std::string input, message;
    } cases[] = {{folder + "/missing.png", "no such file"}, {folder + "/folder.png", "is a folder, not a picture"}};
    for (const Case& c : cases) {
        const cli::Outcome run = cli::Run({c.input, "-o", folder + "/out.png"});
        EXPECT_EQ(run.code, 4);
        EXPECT_TRUE(cli::Has(run.err, "cannot read " + c.input + ": " + c.message)) << run.err;
    }
    EXPECT_FALSE(cli::Exists(folder + "/out.png"));
}

// What libpng only warns about: chunks the pixels do not need. Each picture
// is converted, with the warning once in its line.
TEST(BrokenFiles, BenignWarningsAreNotedOnceAndThePictureConverted)
{
    // Inserts one odd chunk at a time into a good PNG. The pixels are untouched, so all cases
    // share a single expected mask.
    const std::string folder = cli::Folder();
    const Pixels p = cli::Ramp(4, 8, 40, 30);
    std::size_t size = 0;
    void* buffer = nullptr;
    cli::ToImage(p).write_to_buffer(".png", &buffer, &size);
    const std::string good(static_cast<const char*>(buffer), size);
    g_free(buffer);
    // The second chunk's offset is the place right after IHDR. Profile and sRGB chunks must stand
    // before the picture data, so an inserted chunk is in a legal position there.
    const std::size_t afterHeader = Chunks(good)[1].at;
    auto deflated = [](const std::string& raw) {
        uLongf packedSize = compressBound(raw.size());
        std::string packed(packedSize, '\0');
        compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                 raw.size());
        packed.resize(packedSize);
        return packed;
    };
    // An ICC profile whose header is not a profile's: libpng's check of it
    // fails as it does for the well-known incorrect sRGB profile.
    std::string profile = Be32(132) + std::string(128, '\0');
    struct Case {
        std::string label, chunk, warning;  // warning "": none at all
    } cases[] = {
        {"IccProfileLibpngRejects", MakeChunk("iCCP", std::string("bad\0\0", 5) + deflated(profile)), "iCCP: "},
        {"SrgbWithAnInvalidIntent", MakeChunk("sRGB", "\x09"), "sRGB: "},
        {"TextWithBrokenCompression", MakeChunk("zTXt", std::string("Comment\0\0", 9) + "not deflate data"), "zTXt: "},
        {"UnknownAncillaryChunk", MakeChunk("fuNk", "anything at all"), ""},
    };
    // Computed from the ramp and not from the spoiled files, so a chunk that did alter the pixels
    // would fail the comparison.
    const Pixels want = Written(Expected(p, 0x000000, 0xFFFFFF));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string bytes = good;
        bytes.insert(afterHeader, c.chunk);
        const std::string in = folder + "/" + c.label + ".png", out = folder + "/" + c.label + "-out.png";
        cli::WriteAll(in, bytes);
        const cli::Outcome run = cli::Run({in, "-o", out, "-j", "1", "-v"});
        ASSERT_EQ(run.code, 0) << run.err;
        ExpectSame(cli::Load(out), want);
        EXPECT_EQ(run.out, "");
        const std::size_t at = run.err.find("libpng warns: ");
        if (c.warning.empty()) {
            EXPECT_EQ(at, std::string::npos) << run.err;
        } else {
            EXPECT_TRUE(cli::Has(run.err, "libpng warns: " + c.warning)) << run.err;
            // The search goes on one character behind the first hit, so it finds a second warning
            // anywhere later in the output.
            EXPECT_EQ(run.err.find("libpng warns", at + 1), std::string::npos) << run.err;  // once
        }
    }
}

// libvips keeps one error buffer per process: with many pictures failing
// at once, each must still get its own words, the same on every run.
TEST(BrokenFiles, EachPictureKeepsItsOwnMessageAtSixteenJobs)
{
    // Creates four copies of seven kinds of bad file, 28 inputs, and runs them with one job for a
    // reference. Every message is checked against its kind, and then three runs with sixteen jobs
    // must give the same messages. A mix-up between pictures shows as a line with another kind's
    // words or as a changed set.
    const std::string folder = cli::Folder(), out = folder + "/out";
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    const vips::VImage picture = cli::ToImage(cli::Ramp(3, 8, 96, 64));
    auto encoded = [&](const char* suffix) {
        std::size_t size = 0;
        void* buffer = nullptr;
        picture.write_to_buffer(suffix, &buffer, &size);
        std::string bytes(static_cast<const char*>(buffer), size);
        g_free(buffer);
        return bytes;
    };
    const std::string jpeg = encoded(".jpg"), webp = encoded(".webp"), gif = encoded(".gif"), png = encoded(".png");
    std::string crc = png;
    // Spoils the CRC of the chunk after IHDR, by the same byte as the CrcOf cases do.
    crc[Chunks(png)[1].at + 8 + Chunks(png)[1].length + 1] ^= 0x10;
    std::string garbled = jpeg;  // header whole, entropy-coded data not
    // Overwrites every third byte of the second half with 0xFF but leaves the last two bytes, the
    // end marker, alone. The file is therefore complete in length and bad only within.
    for (std::size_t i = jpeg.size() / 2; i < jpeg.size() - 2; i += 3) garbled[i] = static_cast<char>(0xFF);
    struct Kind {
        std::string name, bytes, says;  // says: what its message must name, in any case
    } kinds[] = {
        {"cutjpeg.jpg", jpeg.substr(0, jpeg.size() * 3 / 4), "VipsJpeg: Premature end"},
        {"garbled.jpg", garbled, "VipsJpeg"},
        {"cutwebp.webp", webp.substr(0, webp.size() / 2), "webp"},
        {"cutgif.gif", gif.substr(0, gif.size() / 2), "gifload"},
        {"cutpng.png", png.substr(0, png.size() - 20), "truncated: the file ends before its picture does"},
        {"crc.png", crc, "CRC"},
        {"words.png", "no picture, only words", "not a picture"},
    };
    std::vector<std::string> args;
    for (int copy = 0; copy < 4; ++copy)
        for (const Kind& k : kinds) {
            // The copy number and a dash in front keep the names apart; the code that looks up the
            // kind below relies on this number having a single digit.
            args.push_back(folder + "/" + std::to_string(copy) + "-" + k.name);
            cli::WriteAll(args.back(), k.bytes);
        }
    auto lines = [](const std::string& text) {
        // A multiset ignores the order, which changes when sixteen jobs finish as they like, but
        // still counts equal lines. The rfind with position 0 tests whether the line starts with
        // the prefix.
        std::multiset<std::string> set;
        std::istringstream in(text);
        // Each picture's line; the batch's count of them after is no message.
        for (std::string line; std::getline(in, line);)
            if (line.rfind("matteforger: ", 0) == 0) set.insert(line);
        return set;
    };
    // Only the number of jobs differs between calls; inputs and output folder stay the same, so
    // the returned sets can be compared directly.
    auto run = [&](const char* jobs) {
        std::vector<std::string> a = args;
        a.insert(a.end(), {"--out-dir", out, "--format", "png", "-j", jobs});
        const cli::Outcome r = cli::Run(a);
        EXPECT_EQ(r.code, 4) << r.err;
        return lines(r.err);
    };
    const std::multiset<std::string> one = run("1");
    // One line for each input, no more and no fewer. The loop below depends on this to find each
    // picture's message.
    ASSERT_EQ(one.size(), args.size()) << testing::PrintToString(one);
    for (const std::string& input : args) {
        SCOPED_TRACE(input);
        // Adding 3 skips the slash, the digit and the dash: "/2-crc.png" gives "crc.png", the name
        // in `kinds`.
        const std::string name = input.substr(input.rfind('/') + 3);
        const Kind* kind = nullptr;
        for (const Kind& k : kinds)
            if (k.name == name) kind = &k;
        ASSERT_NE(kind, nullptr);
        std::size_t found = 0;
        // libvips 8.14 says "VipsJpeg: Premature end", 8.16 "VipsJpeg:
        // premature end": the same words, the case the release's.
        auto lower = [](std::string text) {
            for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return text;
        };
        for (const std::string& line : one) {
            if (!cli::Has(line, "cannot read " + input + ": ")) continue;
            ++found;
            EXPECT_TRUE(cli::Has(lower(line), lower(kind->says))) << line;
            for (const Kind& other : kinds) {
                // Another kind's words must not appear, except where they are part of this kind's
                // own: the cut JPEG's "VipsJpeg: Premature end" contains the garbled one's
                // "VipsJpeg". The comparison keeps upper and lower case, so the file name crc.png
                // does not count as the word "CRC".
                if (other.says != kind->says && !cli::Has(kind->says, other.says)) {
                    EXPECT_FALSE(cli::Has(line, other.says)) << line;
                }
            }
        }
        EXPECT_EQ(found, 1u);
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(run("16"), one) << "run " << i;
    // All inputs are bad, so after the four runs the output folder must still be empty.
    EXPECT_TRUE(cli::List(out).empty());
}

// ---- Arguments ------------------------------------------------------------------------

TEST(Arguments, MistakesAreNamed)
{
    const std::string folder = cli::Folder();
    cli::Save(cli::Ramp(4, 8), folder + "/a.png");
    cli::Save(cli::Ramp(4, 8), folder + "/b.png");
    const std::string a = folder + "/a.png", b = folder + "/b.png";
    // Each row is a command line, its exit code and a part of the message. Most are code 2, a
    // mistake in the arguments, and those about an output folder that cannot be used are 6. In the
    // row with x/a.png that picture does not exist, yet the clash of output names is what gets
    // reported.
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message;
    } cases[] = {
        {{}, 2, "no input pictures"},
        {{a}, 2, "say where the result goes"},
        {{a, b, "-o", folder + "/x.png"}, 2, "-o names one output but 2 pictures were given; use a pattern such"},
        {{a, "-o", folder + "/x.png", "-f", "#12345"}, 2, "has 5 hex digits"},
        {{a, "-o", folder + "/x.png", "-b", "blurple"}, 2, "'blurple' is not a colour"},
        {{a, "-o", folder + "/x.png", "-b", "rgba(0, 0, 255, 0.5)"}, 2, "alpha 0.5 is not fully opaque"},
        {{a, "-o", folder + "/x.png", "-f", "transparent"}, 2, "'transparent' has no colour to fill with"},
        {{a, "-o", folder + "/x.png", "-f", "#000000cc"}, 2, "its alpha is not fully opaque"},
        {{a, "-o", folder + "/x.png", "-f", "rgb(0 300 0)"}, 2, "green 300 is past 255"},
        {{a, "-o", folder + "/x.png", "-r", "1,2,3"}, 2, "bad rectangle '1,2,3'"},
        {{a, "-o", folder + "/x.png", "-r", "30,0,5,5"}, 2, "rectangle 30,0,5,5 does not fit in"},
        {{a, "-o", folder + "/x.png", "-j", "0"}, 2, "bad number of jobs"},
        {{a, "-o", folder + "/x.png", "--timeout", "soon"}, 2, "bad timeout"},
        {{a, "-o", folder + "/x.png", "--bogus"}, 2, "unknown option --bogus"},
        {{a, "-o", folder + "/x.nosuchformat"}, 2, "no image saver for the suffix 'nosuchformat'"},
        {{a, "--out-dir", folder, "--format", "zzz"}, 2, "cannot write 'zzz' files"},
        {{a, "-o", folder + "/nowhere/x.png"}, 6, "no such folder " + folder + "/nowhere"},
        {{a, b, "--out-dir", folder + "/nowhere"}, 6, "cannot write to " + folder + "/nowhere: no such folder"},
        {{a, "x/a.png", "--out-dir", folder}, 2, a + " and x/a.png would both be written to " + folder + "/a.png"},
        {{"-", "--out-dir", folder}, 2, "standard input needs -o FILE"},
        {{a, "-o", folder}, 2, "-o " + folder + " is a folder; -o names the output file"},
        {{a, "-o", folder + "/x.png", "-r", "-1,0,10,10"}, 2, "X is negative"},
        {{a, "-o", folder + "/x.png", "-r", "0,0,10,0"}, 2, "W and H must be above 0"},
        {{a, "-o", folder + "/x.png", "-r", "0,40000,10,10"}, 2, "Y 40000 is past what a filter host can address"},
        {{a, "--out-dir", a}, 6, "cannot write to " + a + ": it is a file, not a folder"},
        {{a, "-o", folder + "/x.jpg[bogus=1]"}, 2, "bad save options 'bogus=1': no property named `bogus'"},
        {{a, "-o", folder + "/x.png", "--memory-share", "150%"}, 2, "bad memory share '150%'"},
        {{a, "-o", folder + "/x.png", "--fail-fast=x"}, 2, "--fail-fast"},
        {{a, "-o"}, 2, "--output"},
        {{a, "-o", folder + "/x.png", "-jx"}, 2, "--jobs: bad number of jobs 'x'"},
        {{a, "-o", folder + "/x.png", "--format=.zzz"}, 2, "--format: cannot write '.zzz' files"},
        {{a, "-o", folder + "/x.png", "--format", "jpg"}, 2, "-o " + folder + "/x.png is written as its suffix says"},
        {{a, "-o", folder + "/x.png", "-q", "-v"}, 2, "give -q or -v, not both"},
    };
    for (const Case& c : cases) {
        // The arguments joined by spaces label any failure with the command line that caused it.
        std::string joined;
        for (const std::string& s : c.args) joined += s + " ";
        SCOPED_TRACE(joined);
        const cli::Outcome run = cli::Run(c.args);
        EXPECT_EQ(run.code, c.code) << run.err;
        EXPECT_TRUE(cli::Has(run.err, c.message)) << run.err;
        // Every mistake in the arguments points to the help; a rectangle
        // that misses one picture is that picture's failure.
        if (c.code == 2 && !cli::Has(c.message, "does not fit")) {
            EXPECT_TRUE(cli::Has(run.err, "Try 'matteforger --help'.")) << run.err;
        }
    }
    EXPECT_FALSE(cli::Exists(folder + "/x.png"));
    // Nothing half-written either.
    EXPECT_EQ(cli::List(folder), (std::vector<std::string>{"a.png", "b.png"}));
}

TEST(Arguments, GnuConventions)
{
    // Values joined to the option or apart, short or long; `--` ends the
    // options, so a picture may be named like one; the last of two wins.
    const std::string folder = cli::Folder();
    cli::Save(cli::Ramp(4, 8), folder + "/-j2.png");
    const std::string out = folder + "/out.png";
    struct Case {
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {{"-j1", "-o", out, "--", "-j2.png"}, 0},
        {{"-j", "1", "-q", "--output=" + out, "--", "-j2.png"}, 0},
        {{"--jobs=1", "-qo" + out, "--", "-j2.png"}, 0},
        {{"-o", folder + "/elsewhere.png", "--jobs", "1", "-o", out, "--", "-j2.png"}, 0},
        {{"--", "-j2.png", "-o", out}, 2},  // three pictures, no output
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        // A mask left by the case before would make a failed run look successful, so the output is
        // removed before each one.
        std::remove(out.c_str());
        // The last argument is the folder the command runs in. The picture has to be given as the
        // bare name -j2.png, because with a path in front it would no longer look like an option.
        const cli::Outcome r = cli::Run(c.args, {}, "", folder);  // where -j2.png is
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_EQ(cli::Exists(out), c.code == 0);
    }
    // The row with two -o options must have written only to the second.
    EXPECT_FALSE(cli::Exists(folder + "/elsewhere.png"));
}

TEST(Arguments, VersionAndHelp)
{
    const cli::Outcome version = cli::Run({"--version"});
    EXPECT_EQ(version.code, 0);
    // The text runs across the line break, so the version of libvips has to stand on the second
    // line; only its major number is fixed.
    EXPECT_TRUE(cli::Has(version.out, "matteforger 1.0.1\nlibvips 8.")) << version.out;
    const cli::Outcome help = cli::Run({"-h"});
    EXPECT_EQ(help.code, 0);
    for (const char* part :
         {"Usage: matteforger", "-j, --jobs N", "--out-dir FOLDER", "Colours:", "rebeccapurple", "WINEPREFIX",
          "Examples:", "--out-dir masks", "matteforger - -o -", "Exit status:", "  4    picture unreadable",
          "130  cancelled", "Reports:", "-v, --verbose", "matteforger-idle", "matteforger-resident",
          "MATTEFORGER_RESIDENT=0", "rm -rf ~/.cache/matteforger"})
        EXPECT_TRUE(cli::Has(help.out, part)) << part << "\n" << help.out;
    for (const char* part : {"-o PATTERN", "Output patterns:", "%d/%s-mask.png", "rgb(r g b / a)"})
        EXPECT_TRUE(cli::Has(help.out, part)) << part << "\n" << help.out;
}

TEST(Colours, GrayPicturesSayOnceThatOnlyRedCounts)
{
    const std::string folder = cli::Folder();
    cli::Save(cli::Ramp(2, 8), folder + "/g1.png");
    cli::Save(cli::Ramp(2, 8), folder + "/g2.png");
    const std::string out = folder + "/out";
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    // Two gray pictures in one run, so a note printed for each picture would appear twice. Red has
    // a red component of 255, which is the gray value the note must name.
    const cli::Outcome colour = cli::Run({folder + "/g1.png", folder + "/g2.png", "--out-dir", out, "-f", "red"});
    ASSERT_EQ(colour.code, 0) << colour.err;
    const std::string note = "only the red component";
    const std::size_t first = colour.err.find(note);
    ASSERT_NE(first, std::string::npos) << colour.err;
    EXPECT_EQ(colour.err.find(note, first + 1), std::string::npos) << colour.err;
    EXPECT_TRUE(cli::Has(colour.err, "foreground #ff0000 acts as gray 255")) << colour.err;
    // Both colours have three equal components, so nothing is lost by using only red, and the note
    // must not appear.
    const cli::Outcome gray = cli::Run({folder + "/g1.png", "--out-dir", out, "-f", "#555", "-b", "silver"});
    ASSERT_EQ(gray.code, 0);
    EXPECT_FALSE(cli::Has(gray.err, note)) << gray.err;
}

TEST(Colours, CssFormsReachTheFilter)
{
    const std::string folder = cli::Folder();
    const std::string in = folder + "/in.png", named = folder + "/named.png", css = folder + "/css.png";
    cli::Save(cli::Ramp(4, 8), in);
    ASSERT_EQ(cli::Run({in, "-o", named, "-f", "red", "-b", "navy"}).code, 0);
    // The same red and navy in other notations: an upper-case function name, a percentage, an
    // alpha of 1 after a slash, and eight hex digits ending in an opaque alpha. The outputs have
    // different names, and the samples of both must be equal.
    const cli::Outcome run = cli::Run({in, "-o", css, "-f", "RGB(100% 0 0 / 1)", "-b", "#000080ff"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(cli::Load(css).samples, cli::Load(named).samples);
}

// ---- Plug-ins and workers ---------------------------------------------------------------

TEST(Plugins, BothBuildsGiveTheSameBytesTheWorkerChosenByTheHeader)
{
    const std::string folder = cli::Folder();
    cli::Save(cli::Ramp(4, 8, 200, 100), folder + "/in.png");
    // The command line only names the plug-in and says nothing of 32 or 64 bits, so the command
    // itself has to pick the worker that can load it. The third run leaves out --plugin and must
    // match as well.
    ASSERT_EQ(cli::Run({folder + "/in.png", "-o", folder + "/32.png", "--plugin", MF_PLUGIN32}).code, 0);
    ASSERT_EQ(cli::Run({folder + "/in.png", "-o", folder + "/64.png", "--plugin", MF_PLUGIN64}).code, 0);
    ASSERT_EQ(cli::Run({folder + "/in.png", "-o", folder + "/default.png"}).code, 0);
    // Whole files are compared, not only samples, so metadata and compression must agree too.
    EXPECT_EQ(cli::ReadAll(folder + "/32.png"), cli::ReadAll(folder + "/64.png"));
    EXPECT_EQ(cli::ReadAll(folder + "/32.png"), cli::ReadAll(folder + "/default.png"));
    ExpectSame(cli::Load(folder + "/32.png"), Written(Expected(cli::Load(folder + "/in.png"), 0, 0xFFFFFF)));
}

TEST(Plugins, AnyNameAndLengthForPicturesAndPlugin)
{
    // Names outside any single-byte code page, paths past 260 characters.
    std::string folder = cli::Folder() + "/ünïcødé-名前";
    while (folder.size() < 300) folder += "/" + std::string(40, 'd');
    // The shell command creates all levels at once. The single quotes keep the special characters
    // intact; the path contains no quote itself.
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
    const std::string plugin = folder + "/Plug-in ✓.8bf";
    cli::WriteAll(plugin, cli::ReadAll(MF_PLUGIN32));
    const Pixels in = cli::Ramp(4, 8);
    cli::Save(in, folder + "/Bild ä.png");
    const cli::Outcome run = cli::Run({folder + "/Bild ä.png", "-o", folder + "/Maske ö.png", "--plugin", plugin});
    ASSERT_EQ(run.code, 0) << run.err;
    ExpectSame(cli::Load(folder + "/Maske ö.png"), Written(Expected(in, 0, 0xFFFFFF)));
}

TEST(Plugins, UnusableOnesAreNamed)
{
    const std::string folder = cli::Folder();
    cli::Save(cli::Ramp(4, 8), folder + "/in.png");
    cli::WriteAll(folder + "/text.8bf", "not a module");
    // A real Windows program under a plug-in's name gets past the check of the suffix and has to
    // be refused for what it is. The same file under its own name, further down the list, is
    // already stopped by the suffix with code 2.
    cli::WriteAll(folder + "/program.8bf", cli::ReadAll(MF_WORKER64));
    ASSERT_EQ(mkdir((folder + "/folder.8bf").c_str(), 0755), 0);
    struct Case {
        std::string plugin, message;
        int code;
    } cases[] = {
        {folder + "/missing.8bf", "no such file", 3},
        {folder + "/folder.8bf", "it is a folder", 3},
        {folder + "/text.8bf", "not a Windows module (no MZ header)", 3},
        {folder + "/program.8bf", "a Windows program, not a plug-in library", 3},
        {MF_NOENTRY64, "has no entry point PluginMain", 3},
        {MF_NOENTRY32, "has no entry point PluginMain", 3},
        {MF_WORKER64, "a filter plug-in is a file named *.8bf", 2},
        {folder + "/in.png", "a filter plug-in is a file named *.8bf", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plugin);
        const cli::Outcome run = cli::Run({folder + "/in.png", "-o", folder + "/out.png", "--plugin", c.plugin});
        EXPECT_EQ(run.code, c.code) << run.err;
        EXPECT_TRUE(cli::Has(run.err, c.message)) << run.err;
        // Named as the user named it, not as the worker saw it.
        EXPECT_FALSE(cli::Has(run.err, "Z:\\")) << run.err;
        EXPECT_FALSE(cli::Has(run.err, "/matteforger-")) << run.err;
        EXPECT_FALSE(cli::Exists(folder + "/out.png"));
    }
}

TEST(Plugins, AnotherPluginGetsItsOwnOutputBuffer)
{
    // The inverting stand-in reads the input and writes the output: with one
    // buffer for both it would still invert once, so compare against the
    // inversion of the input.
    const std::string folder = cli::Folder();
    const Pixels in = cli::Ramp(4, 8);
    cli::Save(in, folder + "/in.png");
    for (const char* plugin : {MF_TEST_PLUGIN32, MF_TEST_PLUGIN64}) {
        const cli::Outcome run =
            cli::Run({folder + "/in.png", "-o", folder + "/out.png", "--plugin", plugin}, {{"MF_TEST_FILTER", "invert"}});
        ASSERT_EQ(run.code, 0) << run.err;
        Pixels want = in;
        for (std::size_t i = 0; i < want.samples.size(); ++i)
            if (i % 4 != 3) want.samples[i] = 255 - want.samples[i];
        ExpectSame(cli::Load(folder + "/out.png"), want);
    }
}

// The conformance stand-in through the command and its worker: its own
// checks of every request shape pass (or its result names the round), and
// what it writes arrives: every sample inverted (check), or the colours
// plane by plane (point).
TEST(Plugins, TheConformanceFilterThroughTheCommand)
{
    const std::string folder = cli::Folder();
    struct Row {
        const char* mode;
        // Whether the mode inverts the transparency of a four-band picture as well. With three
        // bands it makes no difference, as the expectation below inverts everything then.
        bool alphaToo;
    } rows[] = {{"check", true}, {"point", false}};
    // Goes into each output name so that no two of the eight runs write the same file.
    int run = 0;
    for (int bands : {3, 4}) {
        const Pixels in = cli::Ramp(bands, 8, 23, 17);
        const std::string input = folder + "/in" + std::to_string(bands) + ".png";
        cli::Save(in, input);
        for (const char* plugin : {MF_CONFORMANCE32, MF_CONFORMANCE64})
            for (const Row& row : rows) {
                SCOPED_TRACE(std::string(plugin) + " " + row.mode + " " + std::to_string(bands) + " bands");
                // A name of its own: libvips would hand back an earlier load of the same name.
                const std::string output = folder + "/out" + std::to_string(bands) + row.mode + std::to_string(run++) + ".png";
                const cli::Outcome outcome =
                    cli::Run({input, "-o", output, "--plugin", plugin}, {{"MF_CONFORMANCE", row.mode}});
                ASSERT_EQ(outcome.code, 0) << outcome.err;
                Pixels want = in;
                for (std::size_t i = 0; i < want.samples.size(); ++i)
                    if (row.alphaToo || bands == 3 || i % 4 != 3) want.samples[i] = 255 - want.samples[i];
                ExpectSame(cli::Load(output), want);
            }
    }
}

// --rect is the selection: the conformance stand-in is handed it as its
// mask (255 in the rectangle, 0 elsewhere) and passes every round with it;
// whatever it writes outside the rectangle is put back, bit for bit at 16
// bits too.
TEST(Plugins, TheRectangleReachesAnotherPluginAsItsMask)
{
    const std::string folder = cli::Folder();
    const int x0 = 3, y0 = 2, w = 13, h = 9;
    const std::string rect =
        std::to_string(x0) + "," + std::to_string(y0) + "," + std::to_string(w) + "," + std::to_string(h);
    int run = 0;
    for (const int bits : {8, 16})
        for (const int bands : {3, 4}) {
            const Pixels in = cli::Ramp(bands, bits, 23, 17);
            const std::string input = folder + "/in" + std::to_string(bands) + "-" + std::to_string(bits) + ".png";
            cli::Save(in, input);
            for (const char* mode : {"mask", "check"}) {
                // The full check inverts; its rounds check only 8-bit arithmetic here.
                if (bits == 16 && std::string(mode) == "check") continue;
                SCOPED_TRACE(std::string(mode) + " " + std::to_string(bands) + " bands, " + std::to_string(bits) +
                             " bits");
                // The counter is raised here, before the next statement tests whether it is odd.
                // The first run therefore uses the 64-bit build, the second the 32-bit one, and so
                // on in turn.
                const std::string output = folder + "/rect" + std::to_string(run++) + ".png";
                const cli::Outcome outcome = cli::Run(
                    {input, "-o", output, "--plugin", run % 2 ? MF_CONFORMANCE64 : MF_CONFORMANCE32, "--rect", rect},
                    {{"MF_CONFORMANCE", mode}, {"MF_CONFORMANCE_MASK", "rect"}});
                ASSERT_EQ(outcome.code, 0) << outcome.err;
                const unsigned full = bits == 16 ? 65535 : 255;
                // Starts as a copy of the input, so only the samples inside the rectangle are
                // changed to what the mode writes.
                Pixels want = in;
                for (int y = y0; y < y0 + h; ++y)
                    for (int x = x0; x < x0 + w; ++x)
                        for (int b = 0; b < bands; ++b) {
                            unsigned& v = want.samples[(static_cast<std::size_t>(y) * in.width + x) * bands + b];
                            if (std::string(mode) == "check") v = full - v;
                            else if (b < 3) v = full;  // the mask's 255, transparency kept
                        }
                ExpectSame(cli::Load(output), want);
            }
        }
    // Without --rect there is no selection, and the mask mode stops with an error of its own.
    const cli::Outcome none =
        cli::Run({folder + "/in4-8.png", "-o", folder + "/none.png", "--plugin", MF_CONFORMANCE64},
                 {{"MF_CONFORMANCE", "mask"}});
    EXPECT_EQ(none.code, 5) << none.err;
    EXPECT_TRUE(cli::Has(none.err, "the plug-in stopped with an error it reported itself")) << none.err;
}

// A crash inside the plug-in must come back as exit code 7 with the kind of exception, the module
// and the worker's own exit code. The word "reported" must be missing, because it belongs to
// errors a plug-in returns itself, which end with code 5.
TEST(Workers, AFaultIsReportedAsACrash)
{
    const std::string folder = cli::Folder();
    cli::Save(cli::Ramp(4, 8), folder + "/in.png");
    for (const char* plugin : {MF_TEST_PLUGIN32, MF_TEST_PLUGIN64}) {
        SCOPED_TRACE(plugin);
        const cli::Outcome run =
            cli::Run({folder + "/in.png", "-o", folder + "/out.png", "--plugin", plugin}, {{"MF_TEST_FILTER", "fault"}});
        EXPECT_EQ(run.code, 7) << run.err;
        EXPECT_TRUE(cli::Has(run.err, "the plug-in crashed its worker: access violation (exception 0xc0000005)")) << run.err;
        EXPECT_TRUE(cli::Has(run.err, "in testfilter.8bf")) << run.err;
        EXPECT_TRUE(cli::Has(run.err, "(worker exit code 70: the plug-in crashed it)")) << run.err;
        EXPECT_FALSE(cli::Has(run.err, "reported")) << run.err;
        EXPECT_FALSE(cli::Exists(folder + "/out.png"));
    }
}

TEST(Workers, AHangEndsAtTheTimeout)
{
    const std::string folder = cli::Folder();
    cli::Save(cli::Ramp(4, 8), folder + "/in.png");
    // The time covers the whole command, including the start of the worker, so the upper bound of
    // 30 seconds is far above the 1.5 allowed. It only shows that the command did not wait for the
    // plug-in.
    const auto start = std::chrono::steady_clock::now();
    const cli::Outcome run = cli::Run({folder + "/in.png", "-o", folder + "/out.png", "--plugin", MF_TEST_PLUGIN64,
                                       "--timeout", "1.5"},
                                      {{"MF_TEST_FILTER", "hang"}});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(run.code, 8) << run.err;
    EXPECT_TRUE(cli::Has(run.err, "the plug-in did not finish within 1.5 s; its worker was ended")) << run.err;
    EXPECT_LT(seconds, 30);
    EXPECT_FALSE(cli::Exists(folder + "/out.png"));
}

TEST(Workers, PluginErrorsAreTheirOwnKind)
{
    const std::string folder = cli::Folder();
    cli::Save(cli::Ramp(4, 8), folder + "/in.png");
    const cli::Outcome run = cli::Run({folder + "/in.png", "-o", folder + "/out.png", "--plugin", MF_TEST_PLUGIN32},
                                      {{"MF_TEST_FILTER", "error:-108"}});
    EXPECT_EQ(run.code, 5) << run.err;
    EXPECT_TRUE(cli::Has(run.err, "the plug-in reported error -108 (memFullErr: out of memory)")) << run.err;
    EXPECT_FALSE(cli::Exists(folder + "/out.png"));
}

// ---- Batches -------------------------------------------------------------------------------

TEST(Batch, MixedGoodAndBrokenGoesOnAndReportsEach)
{
    const std::string folder = cli::Folder(), out = folder + "/out";
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    std::vector<std::string> inputs;
    auto add = [&](const std::string& name, int width) {
        cli::Save(cli::Ramp(4, 8, width, 5), folder + "/" + name);
        inputs.push_back(folder + "/" + name);
    };
    add("good1.png", 20);
    add("faults.png", 13);  // the stand-in faults on pictures 13 wide
    cli::WriteAll(folder + "/broken.png", "no picture here");
    inputs.push_back(folder + "/broken.png");
    add("good2.png", 21);
    add("hangs.png", 17);   // and hangs on those 17 wide
    add("good3.png", 22);
    std::vector<std::string> args = inputs;
    args.insert(args.end(), {"--out-dir", out, "--plugin", MF_TEST_PLUGIN64, "-j", "2", "--timeout", "2", "-v"});
    const cli::Outcome run = cli::Run(args, {{"MF_TEST_FILTER", "fault:13,hang:17"}});
    // The crash comes second in the list, before the unreadable file (4) and the hang (8), so its
    // 7 wins. With two jobs the unreadable file may well fail earlier in time, and that must not
    // change the code.
    EXPECT_EQ(run.code, 7) << run.err;  // the first failure in input order
    EXPECT_EQ(cli::List(out), (std::vector<std::string>{"good1.png", "good2.png", "good3.png"}));
    EXPECT_TRUE(cli::Has(run.err, "faults.png: the plug-in crashed its worker")) << run.err;
    EXPECT_TRUE(cli::Has(run.err, "cannot read " + folder + "/broken.png: not a picture")) << run.err;
    EXPECT_TRUE(cli::Has(run.err, "hangs.png: the plug-in did not finish within 2 s")) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(cli::Has(run.err, "3 of 6 pictures written, 3 failed")) << run.err;
    for (const char* good : {"good1.png", "good2.png", "good3.png"}) {
        EXPECT_TRUE(cli::Has(run.err, std::string(good) + " -> " + out + "/" + good)) << run.err;
        EXPECT_EQ(cli::Load(out + "/" + good).samples, cli::Load(folder + "/" + good).samples);
    }
}

TEST(Batch, OneWorkerIsReplacedAfterACrashAndAHang)
{
    // With one slot, the pictures after a crash and a hang can only be
    // filtered by workers started afresh.
    const std::string folder = cli::Folder(), out = folder + "/out";
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    std::vector<std::string> args;
    // A bad picture stands in front of each good one: 13 crashes, then 20 must work, 17 hangs,
    // then 21 must work.
    const int widths[] = {13, 20, 17, 21};
    for (int w : widths) {
        const std::string name = folder + "/w" + std::to_string(w) + ".png";
        cli::Save(cli::Ramp(4, 8, w, 4), name);
        args.push_back(name);
    }
    args.insert(args.end(), {"--out-dir", out, "--plugin", MF_TEST_PLUGIN32, "-j", "1", "--timeout", "1"});
    const cli::Outcome run = cli::Run(args, {{"MF_TEST_FILTER", "fault:13,hang:17"}});
    EXPECT_EQ(run.code, 7) << run.err;
    EXPECT_EQ(cli::List(out), (std::vector<std::string>{"w20.png", "w21.png"}));
    // Without -v a batch with failures still counts them, on standard error.
    EXPECT_TRUE(cli::Has(run.err, "2 of 4 pictures written, 2 failed")) << run.err;
    EXPECT_FALSE(cli::Has(run.err, "w20.png ->")) << run.err;
}

TEST(Batch, FailFastStopsAtTheFirstFailure)
{
    const std::string folder = cli::Folder(), out = folder + "/out";
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    cli::WriteAll(folder + "/broken.png", "no picture here");
    cli::Save(cli::Ramp(4, 8), folder + "/good.png");
    // The bad picture comes first and there is a single job, so the good one has not been started
    // when the failure is known. It must be counted as not tried instead of failed.
    const cli::Outcome run =
        cli::Run({folder + "/broken.png", folder + "/good.png", "--out-dir", out, "-j", "1", "--fail-fast"});
    EXPECT_EQ(run.code, 4) << run.err;
    EXPECT_TRUE(cli::List(out).empty());
    EXPECT_TRUE(cli::Has(run.err, "0 of 2 pictures written, 1 failed, 1 not tried")) << run.err;
}

TEST(Batch, CtrlCCancelsEverythingAndWritesNothing)
{
    // A closed terminal or a dropped ssh session (SIGHUP), SIGTERM and
    // SIGQUIT end the run exactly as Ctrl+C does.
    const struct {
        const char* name;
        int signal;
    } signals[] = {{"INT", SIGINT}, {"HUP", SIGHUP}, {"TERM", SIGTERM}, {"QUIT", SIGQUIT}};
    const std::string root = cli::Folder();
    for (const auto& sig : signals) {
        SCOPED_TRACE(sig.name);
        // Every signal gets folders of its own. The shared-memory folder belongs to this run
        // alone, so it must be empty at the end whatever other tests are doing.
        const std::string folder = root + "/" + sig.name, out = folder + "/out", shm = folder + "/shm";
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(shm.c_str(), 0755), 0);
        for (const char* name : {"a.png", "b.png", "c.png"}) cli::Save(cli::Ramp(4, 8), folder + "/" + name);
        // An older result under one of the output names: a cancelled run must leave it as it was,
        // so it must not be emptied or removed before a new mask is complete.
        cli::WriteAll(out + "/a.png", "old");
        const std::string marker = folder + "/waiting";
        // Put into the command's environment and inherited by every process it starts, so these
        // can be found afterwards whatever they are called. The test's process id and the signal's
        // name make it unique.
        const std::string tag = "MF_CANCEL_TAG=" + std::to_string(getpid()) + "-" + sig.name;
        const pid_t pid = fork();
        // The child sets up its environment and its output and then becomes the command. If that
        // fails it leaves through _exit, so that it does not run the test program's own clean-up a
        // second time.
        if (pid == 0) {
            putenv(const_cast<char*>(tag.c_str()));
            setenv("MF_TEST_FILTER", ("wait:" + marker).c_str(), 1);
            setenv("MATTEFORGER_SHM_DIR", shm.c_str(), 1);
            const int log = open((folder + "/err").c_str(), O_WRONLY | O_CREAT, 0600);
            dup2(log, 2);
            dup2(log, 1);
            execl(cli::Command(), cli::Command(), (folder + "/a.png").c_str(), (folder + "/b.png").c_str(),
                  (folder + "/c.png").c_str(), "--out-dir", out.c_str(), "--plugin", MF_TEST_PLUGIN32, "-j", "2",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 600 && !cli::Exists(marker); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(cli::Exists(marker)) << cli::ReadAll(folder + "/err");
        kill(pid, sig.signal);
        int status = 0;
        waitpid(pid, &status, 0);
        const std::string err = cli::ReadAll(folder + "/err");
        // The command has to catch the signal and exit by itself. Dying from the signal would make
        // this false, and then there would be no exit code to check.
        ASSERT_TRUE(WIFEXITED(status)) << err;
        EXPECT_EQ(WEXITSTATUS(status), 130) << err;
        EXPECT_TRUE(cli::Has(err, "matteforger: cancelled: 0 written, 0 failed, 3 not written")) << err;
        EXPECT_EQ(cli::List(out), std::vector<std::string>{"a.png"});
        EXPECT_EQ(cli::ReadAll(out + "/a.png"), "old");
        EXPECT_TRUE(cli::List(shm).empty());  // shared files and their folder gone
        // Nothing stays: no idle worker, no park holding one (Wine's own
        // server is the prefix's, shared with other tests).
        std::vector<std::string> left;
        // Processes that are ending get up to 3 seconds to go away, and the loop stops as soon as
        // none is left.
        for (int i = 0; i < 30; ++i) {
            left = cli::Carrying(tag);
            if (left.empty()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_TRUE(left.empty()) << left.front();
    }
}

// Processes still running (zombies aside) whose command line names `needle`.
std::vector<std::string> Running(const std::string& needle)
{
    std::vector<std::string> found;
    for (const std::string& pid : cli::List("/proc")) {
        // /proc also holds entries that are not processes; only names made of digits are process
        // ids.
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = cli::ReadAll("/proc/" + pid + "/stat");
        // The stat line gives the program's name in brackets, and that name may itself contain
        // brackets or spaces. The last closing bracket is therefore the one to go by, and the
        // state letter stands two characters after it. A process that has ended meanwhile gives no
        // usable line and is skipped.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
        std::string command = cli::ReadAll("/proc/" + pid + "/cmdline");
        // The arguments are separated by zero bytes; with spaces instead, the text can be searched
        // and printed as one line.
        std::replace(command.begin(), command.end(), '\0', ' ');
        if (cli::Has(command, needle)) found.push_back(pid + ": " + command);
    }
    return found;
}

// Every file under `folder`, one level of folders down, with its size.
std::vector<std::pair<std::string, off_t>> Files(const std::string& folder)
{
    std::vector<std::pair<std::string, off_t>> files;
    for (const std::string& name : cli::List(folder)) {
        const std::string path = folder + "/" + name;
        struct stat st;
        // A file may vanish between the listing and this call, and it is then left out. lstat does
        // not follow links, so a link to a folder is listed as an entry and not entered.
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            // The names found inside get the folder's name in front, so a result reads like
            // "folder/file" relative to where the search began.
            for (const auto& inner : Files(path)) files.push_back({name + "/" + inner.first, inner.second});
        } else {
            files.push_back({name, st.st_size});
        }
    }
    return files;
}

// What a temporary folder holds besides the folder Debian's Wine keeps its
// server's socket in (wine-XXXXXX, Wine's own and gone with its server).
std::vector<std::string> OursIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const std::string& name : cli::List(folder))
        if (name.rfind("wine-", 0) != 0) names.push_back(name);
    return names;
}

// SIGKILL gives the command no chance to tidy up: its worker must still
// end, the picture's shared memory must go with them, and what little is
// left (the workers' logs, the plug-in's short name) is swept by the next
// run in the same place.
TEST(Batch, SigkillAtAnyPointLeavesNoMemoryNoWorkerAndTheNextRunSweeps)
{
    // Kills the command at three points of its work, all in the same folders. After each kill the
    // workers must end and no shared picture may remain, while small leftovers may pile up. Only
    // the normal run at the end has to clear those.
    const std::string folder = cli::Folder(), out = folder + "/out", shm = folder + "/shm", tmp = folder + "/tmp";
    for (const std::string& f : {out, shm, tmp}) ASSERT_EQ(mkdir(f.c_str(), 0755), 0);
    std::size_t size = 0;
    void* buffer = nullptr;
    // The picture has 4 MiB of samples, so a shared file left behind would stand far above the 64
    // KiB limit checked below.
    cli::ToImage(cli::Ramp(4, 8, 1024, 1024)).write_to_buffer(".png", &buffer, &size);
    const std::string picture(static_cast<const char*>(buffer), size);
    g_free(buffer);
    cli::WriteAll(folder + "/big.png", picture);
    const std::string marker = folder + "/filtering";
    // The worker's command line names the plug-in's short name in our folder.
    const std::string needle = folder.substr(folder.rfind('/') + 1) + "\\shm\\matteforger-";
    auto workers = [&] { return Running(needle); };

    enum class Point { workerStarting, readingStandardInput, filtering };
    for (const Point point : {Point::workerStarting, Point::readingStandardInput, Point::filtering}) {
        SCOPED_TRACE(static_cast<int>(point));
        // A marker left from an earlier round would end the wait for filtering at once.
        unlink(marker.c_str());
        int feed[2];
        ASSERT_EQ(pipe(feed), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("MATTEFORGER_SHM_DIR", shm.c_str(), 1);
            setenv("TMPDIR", tmp.c_str(), 1);
            setenv("MF_TEST_FILTER", ("wait:" + marker).c_str(), 1);
            dup2(feed[0], 0);
            close(feed[0]);
            // The child must give up its copy of the writing end. Otherwise the pipe would stay
            // open through the command itself, and its input could never end.
            close(feed[1]);
            const int log = open((folder + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(log, 1);
            dup2(log, 2);
            const std::string input = point == Point::readingStandardInput ? "-" : folder + "/big.png";
            // exec replaces the child, so the pid the test holds is the command's own, and SIGKILL
            // hits that process directly.
            execl(MF_EXE, MF_EXE, input.c_str(), "-o", (out + "/mask.png").c_str(), "--plugin", MF_TEST_PLUGIN64,
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(feed[0]);
        // Polls for up to 6 seconds and then asks once more, so the returned value is the state at
        // the end of the wait.
        auto waitFor = [](const std::function<bool()>& done) {
            for (int i = 0; i < 600 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return done();
        };
        // The worker's process appears the moment Wine starts it, well before
        // it has loaded the plug-in and said it is ready.
        ASSERT_TRUE(waitFor([&] { return !workers().empty(); })) << cli::ReadAll(folder + "/err");
        if (point == Point::readingStandardInput) {
            // Sends only half of the picture and keeps the pipe open, so the command is stuck
            // reading its input when it is killed.
            ASSERT_EQ(write(feed[1], picture.data(), picture.size() / 2), static_cast<ssize_t>(picture.size() / 2));
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the worker is ready and waits
        }
        if (point == Point::filtering) {
            ASSERT_TRUE(waitFor([&] { return cli::Exists(marker); })) << cli::ReadAll(folder + "/err");
        }
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        // Closed only after the kill. Closed earlier, it would end the input, and the command
        // would go on with a truncated picture instead of waiting.
        close(feed[1]);
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_TRUE(waitFor([&] { return workers().empty(); })) << testing::PrintToString(workers());
        // No shared file anywhere: only the small files a later run sweeps.
        for (const auto& [name, bytes] : Files(shm)) {
            // Checked by name and by size, so a shared file under another name would still be
            // noticed if it held the picture.
            EXPECT_EQ(name.find("shared"), std::string::npos) << name;
            EXPECT_LT(bytes, 65536) << name;
        }
        EXPECT_EQ(OursIn(tmp), std::vector<std::string>{});
        EXPECT_TRUE(cli::List(out).empty()) << testing::PrintToString(cli::List(out));
    }
    // The next run in the same place takes the orphans away with its own folder.
    cli::Save(cli::Ramp(4, 8), folder + "/small.png");
    // Uses the same two folders through its environment, which is what lets it find the leftovers
    // of the killed runs. Afterwards both must be empty, its own files included.
    const cli::Outcome run = cli::Run({folder + "/small.png", "-o", out + "/small-mask.png"},
                                      {{"MATTEFORGER_SHM_DIR", shm}, {"TMPDIR", tmp}});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(cli::List(shm).empty()) << testing::PrintToString(Files(shm));
    EXPECT_EQ(OursIn(tmp), std::vector<std::string>{});
}

}  // namespace

int main(int argc, char** argv)
{
    // GoogleTest takes its own flags out of the arguments first, so the loop sees only those of
    // this program and can refuse any that it does not know.
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The numbers are the lengths of the prefixes, 10 for "--command=" and 7 for "--work=", so
        // what remains is the value alone. These settings, and the environment variable set below,
        // must be in place before the tests run, because the commands they start depend on them.
        if (arg.rfind("--command=", 0) == 0) cli::Under().command = arg.substr(10);
        else if (arg.rfind("--work=", 0) == 0) cli::Under().work = arg.substr(7);
        // Every call run by the command itself, none handed to a resident.
        else if (arg == "--no-resident") setenv("MATTEFORGER_RESIDENT", "0", 1);
        else return std::fprintf(stderr, "unknown argument %s\n", argv[i]), 2;
    }
    // libvips has to be started before any test makes or loads a picture; if it cannot start, no
    // test is run.
    if (VIPS_INIT(argv[0]) != 0) return 1;
    return RUN_ALL_TESTS();
}
