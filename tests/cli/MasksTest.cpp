// What a result is written as: without a transparency that is opaque
// everywhere, WebP lossless unless its options choose, and with
// --all-pages every page of a multi-page picture filtered and written back
// as one file, within --max-pixels and the memory share.
#include <algorithm>
#include <string>
#include <vector>

#include "Runner.h"

using cli::Pixels;

namespace {

// ---- Transparency -----------------------------------------------------------------

// The stand-in filter with nothing asked of it hands every picture back as
// it came: only a picture opaque to begin with comes out opaque.
TEST(Transparency, KeptWhereverOnePixelIsNotOpaque)
{
    const std::string folder = cli::Folder();
    const struct {
        const char* label;
        int bits;
        bool lastPixelSeeThrough;
        int bands;  // written
    } cases[] = {{"8-bit, all opaque", 8, false, 3},
                 {"8-bit, the last pixel not", 8, true, 4},
                 {"16-bit, all opaque", 16, false, 3},
                 {"16-bit, the last pixel not", 16, true, 4}};
    int run = 0;
    for (const auto& c : cases) {
        // In the 16-bit case with its last pixel not opaque, that pixel has 65534 of 65535: a
        // single sample one step below full must be enough to keep the fourth band for the whole
        // picture.
        SCOPED_TRACE(c.label);
        // Names of their own: libvips would hand back an earlier load of the same name.
        const std::string input = folder + "/in" + std::to_string(run) + ".png";
        // The increment sits here, after the input's name is built, so both files of a case carry
        // the same number: in0.png goes with out0.png.
        const std::string output = folder + "/out" + std::to_string(run++) + ".png";
        Pixels in = cli::Ramp(4, c.bits, 40, 30);
        const unsigned full = c.bits == 16 ? 65535 : 255;
        // Samples are interleaved RGBA, so index 3 and every fourth one after it is a
        // transparency. Ramp's own values there are overwritten, which leaves the case alone to
        // decide whether the picture is opaque.
        for (std::size_t i = 3; i < in.samples.size(); i += 4) in.samples[i] = full;
        if (c.lastPixelSeeThrough) in.samples.back() = full - 1;
        cli::Save(in, input);
        const cli::Outcome ran =
            cli::Run({input, "-o", output, "--plugin", MF_TEST_PLUGIN64}, {{"MF_TEST_FILTER", ""}});
        ASSERT_EQ(ran.code, 0) << ran.err;
        const Pixels out = cli::Load(output);
        ASSERT_EQ(out.bands, c.bands);
        EXPECT_EQ(out.bits, c.bits);
        // The colours as they were, the transparency where it was kept.
        for (std::size_t p = 0; p < in.samples.size() / 4; ++p)
            for (int b = 0; b < out.bands; ++b)
                ASSERT_EQ(out.samples[p * out.bands + b], in.samples[p * 4 + b]) << "pixel " << p << " band " << b;
    }
}

// Both runs filter the same input with the default plug-in and differ only in --keep-alpha, so the
// fourth band is what separates the sizes. The band counts come first: without them a smaller file
// could have some other cause.
TEST(Transparency, TheOpaqueMaskIsSmallerThanWithItsTransparency)
{
    const std::string folder = cli::Folder();
    cli::Save(cli::Ramp(4, 8, 256, 64), folder + "/in.png");
    ASSERT_EQ(cli::Run({folder + "/in.png", "-o", folder + "/rgb.png"}).code, 0);
    ASSERT_EQ(cli::Run({folder + "/in.png", "-o", folder + "/rgba.png", "--keep-alpha"}).code, 0);
    EXPECT_EQ(cli::Load(folder + "/rgb.png").bands, 3);
    EXPECT_EQ(cli::Load(folder + "/rgba.png").bands, 4);
    EXPECT_LT(cli::ReadAll(folder + "/rgb.png").size(), cli::ReadAll(folder + "/rgba.png").size());
}

// ---- WebP ------------------------------------------------------------------------

// The file's picture chunk: "VP8L" lossless, "VP8 " lossy (past a "VP8X"
// and the metadata's chunks, when there are some).
std::string WebpKind(const std::string& path)
{
    const std::string bytes = cli::ReadAll(path);
    // Chunks start at byte 12, after "RIFF", a four-byte length and "WEBP". Each needs eight bytes
    // for its name and size, so a shorter remainder ends the walk, and an empty or cut-off file
    // gives "none" instead of reading past the end.
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string kind = bytes.substr(at, 4);
        if (kind == "VP8L" || kind == "VP8 ") return kind;
        std::uint32_t size = 0;
        // The size is little-endian, so the loop goes from its last byte, at + 7, down to at + 4
        // and shifts the more significant ones up.
        for (int i = 3; i >= 0; --i) size = size << 8 | static_cast<unsigned char>(bytes[at + 4 + i]);
        // Chunks are padded to an even length and the padding is not counted in the size: a 5-byte
        // chunk moves on by 8 + 5 + 1 = 14. Without the extra byte the next name would be read one
        // byte early and no later chunk recognised.
        at += 8 + size + (size & 1);
    }
    return "none";
}

TEST(Webp, LosslessUnlessTheSaveOptionsChoose)
{
    const std::string folder = cli::Folder();
    cli::Save(cli::Ramp(4, 8, 64, 48), folder + "/in.png");
    const struct {
        std::vector<std::string> args;
        const char* kind;
    } cases[] = {{{"-o", folder + "/plain.webp"}, "VP8L"},
                 {{"-o", folder + "/strip.webp[strip]"}, "VP8L"},
                 {{"-o", folder + "/q.webp[Q=80]"}, "VP8 "},
                 {{"-o", folder + "/lossy.webp[lossless=false]"}, "VP8 "},
                 {{"-o", folder + "/near.webp[near_lossless]"}, "VP8L"},
                 {{"-o", "-", "--format", "webp[Q=50]"}, "VP8 "},
                 {{"-o", "-", "--format", "webp"}, "VP8L"}};
    for (const auto& c : cases) {
        // A case has either two arguments or four, so once there are more than two, args[3] exists
        // and is the value of --format.
        const std::string shown = c.args[1] + (c.args.size() > 2 ? " " + c.args[3] : "");
        SCOPED_TRACE(shown);
        std::vector<std::string> args = {folder + "/in.png"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const cli::Outcome run = cli::Run(args);
        ASSERT_EQ(run.code, 0) << run.err;
        // Save options are part of the argument but not of the file's name: "q.webp[Q=80]" is
        // written as "q.webp". With no bracket, find gives npos and substr keeps the whole name.
        std::string written = c.args[1].substr(0, c.args[1].find('['));
        if (written == "-") {
            written = folder + "/stdout.webp";
            cli::WriteAll(written, run.out);
        }
        EXPECT_EQ(WebpKind(written), c.kind);
    }
}

// ---- Pages -----------------------------------------------------------------------

// Three pages of 32 x 10, each with its own shape of transparency (opaque or
// clear only, as a GIF holds it), as one tall image.
vips::VImage ThreePages(const std::vector<int>& delays, int loop)
{
    std::vector<vips::VImage> pages;
    for (int n = 0; n < 3; ++n) {
        Pixels p = cli::Ramp(4, 8, 32, 10);
        // Adding n shifts the pattern from page to page: the top left pixel is clear on page 0 (0
        // % 3) and opaque on pages 1 and 2. A page written twice or out of order therefore shows
        // up in the comparison.
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                p.samples[(static_cast<std::size_t>(y) * p.width + x) * 4 + 3] = (x / 4 + y / 3 + n) % 3 == 0 ? 0 : 255;
        pages.push_back(cli::ToImage(p));
    }
    // One image across stacks the pages downwards into 32 x 30. The page height set below is what
    // tells the savers to cut that into three pages of 10 rows instead of writing one tall
    // picture.
    vips::VImage all = vips::VImage::arrayjoin(pages, vips::VImage::option()->set("across", 1));
    all.set(VIPS_META_PAGE_HEIGHT, 10);
    all.set("delay", delays);
    all.set("loop", loop);
    return all;
}

TEST(Pages, EachIsFilteredAndWrittenBackAsOneFile)
{
    const std::string folder = cli::Folder();
    const std::vector<int> delays = {100, 250, 400};
    const vips::VImage pages = ThreePages(delays, 2);
    for (const char* suffix : {"tif", "gif", "webp"}) {
        SCOPED_TRACE(suffix);
        const std::string in = folder + "/in." + suffix, out = folder + "/out." + suffix;
        // libvips writes WebP lossy by default; the input is made lossless so that its pixels stay
        // those ThreePages drew.
        pages.write_to_file((in + (std::string(suffix) == "webp" ? "[lossless]" : "")).c_str());
        const cli::Outcome run = cli::Run({in, "-o", out, "--all-pages", "-v"});
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_TRUE(cli::Has(run.err, "32 x 10, 3 pages")) << run.err;
        EXPECT_FALSE(cli::Has(run.err, "note:")) << run.err;
        // n = -1 loads all pages, stacked as in ThreePages; the default would load only the first
        // and the page count could not be compared.
        const vips::VImage written = vips::VImage::new_from_file(out.c_str(), vips::VImage::option()->set("n", -1));
        ASSERT_EQ(written.get_int(VIPS_META_N_PAGES), 3);
        ASSERT_EQ(vips_image_get_page_height(written.get_image()), 10);
        // Delay and loop belong to animations, so they are checked for GIF and WebP and not for
        // TIFF.
        if (std::string(suffix) != "tif") {
            EXPECT_EQ(written.get_array_int("delay"), delays);
            EXPECT_EQ(written.get_int("loop"), 2);
        }
        // Each page as the same command makes it of that page alone.
        const Pixels got = cli::FromImage(written);
        for (int n = 0; n < 3; ++n) {
            SCOPED_TRACE("page " + std::to_string(n + 1));
            const std::string page = std::string(suffix) + std::to_string(n);
            const std::string one = folder + "/page-" + page + ".png", mask = folder + "/mask-" + page + ".png";
            vips::VImage::new_from_file(in.c_str(), vips::VImage::option()->set("page", n)).write_to_file(one.c_str());
            ASSERT_EQ(cli::Run({one, "-o", mask}).code, 0);
            const Pixels want = cli::Load(mask);
            ASSERT_EQ(want.bands, 3);
            std::size_t wrong = 0;
            for (int y = 0; y < 10; ++y)
                for (int x = 0; x < 32; ++x)
                    for (int b = 0; b < 3; ++b) wrong += got.At(x, n * 10 + y, b) != want.At(x, y, b);
            EXPECT_EQ(wrong, 0u);
        }
    }
}

TEST(Pages, ARectangleIsFilteredOnEachPageAndTheRestKept)
{
    const std::string folder = cli::Folder();
    const std::string in = folder + "/in.tif", out = folder + "/out.tif";
    ThreePages({0, 0, 0}, 0).write_to_file(in.c_str());
    const cli::Outcome run = cli::Run({in, "-o", out, "--all-pages", "--rect", "4,2,10,5"});
    ASSERT_EQ(run.code, 0) << run.err;
    const Pixels before = cli::FromImage(vips::VImage::new_from_file(in.c_str(), vips::VImage::option()->set("n", -1)));
    const Pixels after = cli::FromImage(vips::VImage::new_from_file(out.c_str(), vips::VImage::option()->set("n", -1)));
    ASSERT_EQ(after.bands, 4);  // the pixels outside keep their transparency
    ASSERT_EQ(after.height, 30);
    std::size_t outsideChanged = 0, insideSeeThrough = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 32; ++x) {
            // The rectangle 4,2,10,5 covers columns 4 to 13 and rows 2 to 6 of each page. The
            // remainder by 10 turns a stacked row into a row of its page: row 12 is row 2 of the
            // second page and inside, row 17 is row 7 and outside.
            const bool inside = x >= 4 && x < 14 && y % 10 >= 2 && y % 10 < 7;
            for (int b = 0; b < 4; ++b) outsideChanged += !inside && after.At(x, y, b) != before.At(x, y, b);
            insideSeeThrough += inside && after.At(x, y, 3) != 255;
        }
    EXPECT_EQ(outsideChanged, 0u);
    EXPECT_EQ(insideSeeThrough, 0u);
}

TEST(Pages, AFormatOfOnePageIsRefusedBeforeAnyWork)
{
    const std::string folder = cli::Folder();
    const std::string in = folder + "/in.gif";
    ThreePages({100, 100, 100}, 0).write_to_file(in.c_str());
    for (const char* suffix : {"png", "jpg"}) {
        SCOPED_TRACE(suffix);
        const std::string out = folder + "/out." + suffix;
        const cli::Outcome run = cli::Run({in, "-o", out, "--all-pages"});
        EXPECT_EQ(run.code, 6) << run.err;
        EXPECT_TRUE(cli::Has(run.err, in + " has 3 pages and " + suffix + " files hold one")) << run.err;
        EXPECT_TRUE(cli::Has(run.err, ".tif, .gif or .webp")) << run.err;
        EXPECT_FALSE(cli::Exists(out));
    }
    // Checked before one.png is added below: the refused runs must leave neither an output nor a
    // temporary file beside the input.
    EXPECT_EQ(cli::List(folder), std::vector<std::string>{"in.gif"});
    // A picture of one page goes anywhere, --all-pages or not.
    cli::Save(cli::Ramp(4, 8), folder + "/one.png");
    EXPECT_EQ(cli::Run({folder + "/one.png", "-o", folder + "/one-mask.png", "--all-pages"}).code, 0);
}

TEST(Pages, TheLimitsCountEveryPage)
{
    const std::string folder = cli::Folder();
    const std::string in = folder + "/in.tif", out = folder + "/out.tif";
    ThreePages({0, 0, 0}, 0).write_to_file(in.c_str());
    // 32 x 10 a page: one page fits in 500 pixels, three do not.
    EXPECT_EQ(cli::Run({in, "-o", out, "--max-pixels", "500"}).code, 0);
    const cli::Outcome pixels = cli::Run({in, "-o", out, "--max-pixels", "500", "--all-pages"});
    EXPECT_NE(pixels.code, 0);
    EXPECT_TRUE(cli::Has(pixels.err, "32 x 10 x 3 pages is 960 pixels, more than --max-pixels 500")) << pixels.err;

    // 1024 x 1024 RGBA pages: 4 MiB shared for the one the plug-in sees,
    // and 12 MiB more beside it for all three.
    const std::string big = folder + "/big.tif";
    vips::VImage page = vips::VImage::black(1024, 1024, vips::VImage::option()->set("bands", 4));
    // Adding constants makes libvips compute in float, so the cast brings the samples back to one
    // byte; without it a page would take 16 MiB, not 4, and the sums above would not hold.
    page = (page + std::vector<double>{10, 20, 30, 128}).cast(VIPS_FORMAT_UCHAR);
    page = page.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    vips::VImage three = vips::VImage::arrayjoin({page, page, page}, vips::VImage::option()->set("across", 1));
    three.set(VIPS_META_PAGE_HEIGHT, 1024);
    // The flat pages compress to very little on disk, so the refusal below has to come from the
    // size of the decoded pixels, 4 + 12 = 16 MiB against a share of 10, and not from the file's
    // size.
    three.write_to_file((big + "[compression=deflate]").c_str());
    EXPECT_EQ(cli::Run({big, "-o", out, "--memory-share", "10M"}).code, 0);
    const cli::Outcome share = cli::Run({big, "-o", out, "--memory-share", "10M", "--all-pages"});
    EXPECT_NE(share.code, 0);
    EXPECT_TRUE(cli::Has(share.err, "more than the batch's share")) << share.err;
}

}  // namespace
