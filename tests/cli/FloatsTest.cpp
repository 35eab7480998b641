// Transparency on each file's own scale: float files as their writers keep
// it (0..1 from GIMP and ImageMagick; libvips's own scale in libvips's
// files), and every interpretation libvips can hand over. Each picture is
// a transparent, a half-transparent and an opaque pixel; the mask (black
// foreground, white background) must be 0, about half, and full scale.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/cli/Runner.h"

namespace {

using vips::VImage;

// Three pixels, 8-bit sRGB with transparency 0, 128 and 255.
VImage ThreePixels()
{
    cli::Pixels p;
    p.width = 3;
    p.height = 1;
    p.bands = 4;
    p.samples = {255, 0, 0, 0, 0, 255, 0, 128, 0, 0, 255, 255};
    return cli::ToImage(p);
}

// The same in another interpretation, its transparency set on that
// interpretation's full scale (65535 for the 16-bit ones, 255 for the rest,
// scRGB's 1 from libvips 8.15 on); libvips's own conversion would scale 255
// to 65280, not 65535.
VImage ThreePixelsAs(VipsInterpretation interpretation)
{
    const VImage rgba = ThreePixels();
    const VImage colour = rgba.extract_band(0, VImage::option()->set("n", 3)).colourspace(interpretation);
    const bool sixteen = interpretation == VIPS_INTERPRETATION_GREY16 || interpretation == VIPS_INTERPRETATION_RGB16;
    const bool onOne = interpretation == VIPS_INTERPRETATION_scRGB &&
                       (vips_version(0) > 8 || (vips_version(0) == 8 && vips_version(1) >= 15));
    const VImage alpha = (rgba.extract_band(3) * (sixteen ? 257.0 : onOne ? 1 / 255.0 : 1.0)).cast(colour.format());
    return colour.bandjoin(alpha).copy(VImage::option()->set("interpretation", interpretation));
}

void ExpectMask(const std::string& in, const std::string& folder)
{
    const std::string out = folder + "/" + in.substr(in.rfind('/') + 1) + "-mask.png";
    const cli::Outcome run = cli::Run({in, "-o", out});
    ASSERT_EQ(run.code, 0) << run.err;
    const cli::Pixels mask = cli::Load(out);
    ASSERT_EQ(mask.width, 3);
    const unsigned full = mask.bits == 16 ? 65535 : 255;
    const int colours = mask.bands == 2 || mask.bands == 4 ? mask.bands - 1 : mask.bands;
    for (int b = 0; b < colours; ++b) {
        EXPECT_EQ(mask.At(0, 0, b), 0u) << "transparent pixel, band " << b;
        EXPECT_NEAR(static_cast<double>(mask.At(1, 0, b)) / full, 0.5, 0.02) << "half pixel, band " << b;
        EXPECT_EQ(mask.At(2, 0, b), full) << "opaque pixel, band " << b;
    }
    if (colours < mask.bands) {
        for (int x = 0; x < 3; ++x) EXPECT_EQ(mask.At(x, 0, mask.bands - 1), full) << "transparency at " << x;
    }
}

TEST(Transparency, FloatFilesFromEachWriterOnTheirOwnScale)
{
    const std::string folder = cli::Folder();
    // GIMP: its float precision, linear light, written as a float TIFF.
    const std::string gimp = folder + "/gimp.tif";
    const std::string script =
        "(let* ((img (car (gimp-image-new 3 1 RGB)))"
        "       (layer (car (gimp-layer-new img 3 1 RGBA-IMAGE \"l\" 100 LAYER-MODE-NORMAL))))"
        "  (gimp-image-insert-layer img layer 0 0)"
        "  (gimp-drawable-set-pixel layer 0 0 4 #(255 0 0 0))"
        "  (gimp-drawable-set-pixel layer 1 0 4 #(0 255 0 128))"
        "  (gimp-drawable-set-pixel layer 2 0 4 #(0 0 255 255))"
        "  (gimp-image-convert-precision img PRECISION-FLOAT-LINEAR)"
        "  (file-tiff-save RUN-NONINTERACTIVE img (car (gimp-image-get-active-drawable img)) \"" +
        gimp + "\" \"gimp.tif\" 0))";
    const std::string gimpRun = "cd '" + folder + "' && HOME='" + folder + "' GIMP2_DIRECTORY='" + folder +
                                "/gimp-profile' timeout 120 gimp-console-2.10 -i -d -f --stack-trace-mode=never -b '" +
                                script + "' -b '(gimp-quit 0)' >'" + folder + "/gimp.log' 2>&1";
    // GIMP 2.10's Script-Fu; Debian 13 has GIMP 3 instead, whose Script-Fu
    // differs, and there its file is not written (the test says so).
    const bool gimp2 = std::system("command -v gimp-console-2.10 >/dev/null") == 0;
    if (gimp2) {
        ASSERT_EQ(std::system(gimpRun.c_str()), 0) << cli::ReadAll(folder + "/gimp.log");
    } else {
        std::printf("note: no gimp-console-2.10 (GIMP 3 here): GIMP's float TIFF is not among the writers\n");
    }
    // ImageMagick: RGB and gray, 32-bit floats.
    const std::string pixels = "xc:'rgba(255,0,0,0)' xc:'rgba(0,255,0,0.50196)' xc:'rgba(0,0,255,1)' +append";
    // (It warns of a tag it writes itself and exits 1: the files are what count.)
    const std::string magick = "cd '" + folder + "' && convert -size 1x1 " + pixels +
                               " -depth 32 -define quantum:format=floating-point magick.tif 2>/dev/null; "
                               "convert -size 1x1 " +
                               pixels +
                               " -colorspace gray -depth 32 "
                               "-define quantum:format=floating-point magick-gray.tif 2>/dev/null; "
                               "test -s magick.tif && test -s magick-gray.tif";
    ASSERT_EQ(std::system(magick.c_str()), 0);
    // libvips: its scRGB, transparency on its own scale, in TIFF. Its own
    // format's loader is one the library calls untrusted: refused.
    const VImage scrgb = ThreePixels().colourspace(VIPS_INTERPRETATION_scRGB);
    scrgb.write_to_file((folder + "/vips.v").c_str());
    scrgb.write_to_file((folder + "/vips.tif").c_str());
    const cli::Outcome own = cli::Run({folder + "/vips.v", "-o", folder + "/vips.v-mask.png"});
    EXPECT_EQ(own.code, 4) << own.err;
    EXPECT_TRUE(cli::Has(own.err, "not a picture in a format read here")) << own.err;
    for (const char* name : {"gimp.tif", "magick.tif", "magick-gray.tif", "vips.tif"}) {
        if (!gimp2 && std::string(name) == "gimp.tif") continue;
        SCOPED_TRACE(name);
        ASSERT_EQ(VImage::new_from_file((folder + "/" + name).c_str()).format(), VIPS_FORMAT_FLOAT);
        ExpectMask(folder + "/" + name, folder);
    }
}

// Every interpretation the loaders read here can hand over: those a TIFF
// keeps (the others, XYZ, LCh and the like, live only in libvips's own
// format, which is not read).
TEST(Transparency, EveryInterpretationLibvipsHandsOver)
{
    const std::string folder = cli::Folder();
    const VipsInterpretation each[] = {VIPS_INTERPRETATION_sRGB,  VIPS_INTERPRETATION_B_W,   VIPS_INTERPRETATION_GREY16,
                                       VIPS_INTERPRETATION_RGB16, VIPS_INTERPRETATION_scRGB, VIPS_INTERPRETATION_LAB,
                                       VIPS_INTERPRETATION_LABS,  VIPS_INTERPRETATION_CMYK};
    for (const VipsInterpretation interpretation : each) {
        const std::string name = vips_enum_nick(VIPS_TYPE_INTERPRETATION, interpretation);
        SCOPED_TRACE(name);
        const std::string path = folder + "/" + name + ".tif";
        ThreePixelsAs(interpretation).write_to_file(path.c_str());
        ASSERT_EQ(VImage::new_from_file(path.c_str()).interpretation(), interpretation) << "not kept by TIFF";
        ExpectMask(path, folder);
    }
}

}  // namespace
