// PNG image data deflated again on every core: files libvips wrote stored
// come out whole (libpng's strict pass), with the same pixels and every
// other chunk as they were, about as small as libvips's own at that level,
// whatever pieces they arrive in; broken input and a failing sink are said.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <vips/vips8>

#include "command/ImageLibrary.h"
#include "command/PngCheck.h"
#include "command/PngDeflate.h"

using namespace matteforger;
using vips::VImage;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Saved(const VImage& image, const std::string& options)
{
    void* buffer = nullptr;
    std::size_t size = 0;
    image.write_to_buffer((".png[" + options + "]").c_str(), &buffer, &size);
    Bytes bytes(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + size);
    g_free(buffer);
    return bytes;
}

// `piece` 0: all at once.
bool Redeflate(const Bytes& in, int level, Bytes* out, std::string* error, std::size_t piece = 0)
{
    out->clear();
    PngDeflate deflate(level, [out](const std::uint8_t* data, std::size_t size) {
        out->insert(out->end(), data, data + size);
        return true;
    });
    bool ok = true;
    const std::size_t step = piece == 0 ? in.size() : piece;
    for (std::size_t at = 0; ok && at < in.size(); at += step)
        ok = deflate.Feed(in.data() + at, std::min(step, in.size() - at));
    ok = ok && deflate.Finish();
    *error = deflate.Error();
    return ok;
}

// Every chunk but the image data, in order, whole.
std::vector<Bytes> OtherChunks(const Bytes& png)
{
    std::vector<Bytes> chunks;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::size_t length =
            static_cast<std::size_t>(png[at]) << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
        if (std::string(png.begin() + at + 4, png.begin() + at + 8) != "IDAT")
            chunks.emplace_back(png.begin() + at, png.begin() + at + 12 + length);
        at += 12 + length;
    }
    return chunks;
}

// Where the `nth` chunk of `type` starts (its length), or 0.
std::size_t Chunk(const Bytes& png, const char* type, int nth)
{
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::size_t length =
            static_cast<std::size_t>(png[at]) << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
        if (std::string(png.begin() + at + 4, png.begin() + at + 8) == type && nth-- == 0) return at;
        at += 12 + length;
    }
    return 0;
}

double LargestDifference(const Bytes& a, const Bytes& b)
{
    const VImage x = VImage::new_from_buffer(a.data(), a.size(), ""),
                 y = VImage::new_from_buffer(b.data(), b.size(), "");
    return (x.cast(VIPS_FORMAT_DOUBLE) - y.cast(VIPS_FORMAT_DOUBLE)).abs().max();
}

class PngDeflateTest : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(StartImageLibrary()); }
    // Noise under flat fields and a soft edge: what masks hold.
    static VImage Picture(int width, int height, int bands)
    {
        const VImage noise = VImage::gaussnoise(width, height, VImage::option()->set("sigma", 40)->set("mean", 128));
        const VImage ramp = VImage::xyz(width, height)[0] * (255.0 / std::max(1, width - 1));
        VImage flat = (ramp > 128).ifthenelse(ramp, 0.0);
        std::vector<VImage> planes = {noise, flat, ramp, noise * 0.5 + flat * 0.5};
        planes.resize(static_cast<std::size_t>(bands));
        return VImage::bandjoin(planes).cast(VIPS_FORMAT_UCHAR);
    }
};

TEST_F(PngDeflateTest, StoredFilesComeOutWholeWithTheirPixelsAndChunks)
{
    const VImage rgba = Picture(600, 500, 4);
    const struct {
        const char* label;
        VImage image;
        std::string options;
        int level;
    } cases[] = {
        {"RGBA, many strips", rgba, "", 6},
        {"RGB, fastest", Picture(600, 500, 3), "", 1},
        {"gray, smallest", Picture(700, 300, 1), "", 9},
        {"16-bit RGB", Picture(300, 200, 3).cast(VIPS_FORMAT_USHORT) * 257, "", 6},
        {"one pixel", Picture(1, 1, 4), "", 6},
        {"one strip", Picture(40, 40, 2), "", 6},
        {"palette", rgba, "palette", 6},
        {"interlaced", rgba, "interlace", 6},
        {"row filters", rgba, "filter=all", 6},
        {"with a profile and a comment",
         rgba.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)).icc_transform("srgb"), "", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        VImage image = c.image.copy();
        if (std::string(c.label).find("comment") != std::string::npos) image.set("png-comment-0-Title", "a mask");
        const Bytes stored = Saved(image, c.options + (c.options.empty() ? "" : ",") + "compression=0");
        Bytes again;
        std::string error;
        ASSERT_TRUE(Redeflate(stored, c.level, &again, &error)) << error;
        const PngVerdict verdict = CheckPng("", again.data(), again.size());
        EXPECT_EQ(verdict.damage, "");
        EXPECT_EQ(LargestDifference(again, stored), 0.0);
        EXPECT_EQ(OtherChunks(again), OtherChunks(stored));
        // Each of the (at most 33) strips costs a block header and a flush,
        // and little else: its window is primed with the one before.
        const Bytes direct =
            Saved(image, c.options + (c.options.empty() ? "" : ",") + "compression=" + std::to_string(c.level));
        EXPECT_LE(again.size(), direct.size() * 1.01 + 33 * 100) << again.size() << " against " << direct.size();
        // In pieces of any size, the same bytes.
        Bytes pieces;
        ASSERT_TRUE(Redeflate(stored, c.level, &pieces, &error, 7)) << error;
        EXPECT_TRUE(pieces == again);
    }
}

TEST_F(PngDeflateTest, BrokenInputAndAFailingSinkAreSaid)
{
    const Bytes stored = Saved(Picture(300, 300, 3), "compression=0");
    const std::size_t image = Chunk(stored, "IDAT", 0), second = Chunk(stored, "IDAT", 1);
    ASSERT_TRUE(image > 0 && second > 0);
    Bytes damaged = stored;
    damaged[image + 8 + 3] ^= 0xFF;  // the first stored block's length no longer matches its check
    Bytes split = stored;            // a chunk between two of the image data's
    const Bytes text = {0, 0, 0, 1, 't', 'E', 'X', 't', 'x', 0, 0, 0, 0};
    split.insert(split.begin() + static_cast<long>(second), text.begin(), text.end());
    Bytes longer = stored;
    longer.push_back(0);
    const struct {
        const char* label;
        Bytes in;
        const char* error;
    } cases[] = {
        {"not a PNG", Bytes(stored.begin() + 1, stored.end()), "not a PNG"},
        {"cut short", Bytes(stored.begin(), stored.begin() + static_cast<long>(stored.size() / 2)), "ends early"},
        {"bytes past the end", longer, "past the file's end"},
        {"damaged image data", damaged, "damaged"},
        {"image data broken by another chunk", split, "ends early"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Bytes out;
        std::string error;
        EXPECT_FALSE(Redeflate(c.in, 6, &out, &error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    PngDeflate refusing(6, [](const std::uint8_t*, std::size_t) { return false; });
    EXPECT_FALSE(refusing.Feed(stored.data(), stored.size()) && refusing.Finish());
}

}  // namespace
