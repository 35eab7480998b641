// mfapply run as a user runs it: PNG files in, PNG files out, exit codes and
// messages, under Wine.
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "TestPng.h"
#include "tests/common/ReferenceMask.h"

namespace {

// The file and host scales for 16-bit samples, stated again here.
unsigned ToHost(unsigned v, int bits) { return bits == 16 ? static_cast<unsigned>(std::lround(v * 32768.0 / 65535.0)) : v; }
// Inverse of ToHost, also rounding to the nearest value. At 16 bits the host has half as many
// steps, so a trip there and back can move a sample by one: 1 goes to 0.50001, rounded to 1, and
// returns as 1.99997, rounded to 2. Other depths pass through unchanged.
unsigned ToFile(unsigned h, int bits) { return bits == 16 ? static_cast<unsigned>(std::lround(h * 65535.0 / 32768.0)) : h; }

reference::Colour Colour(unsigned hex)
{
    // Multiplying a byte by 257 repeats it in both halves of the 16-bit component, so 0x33 becomes
    // 0x3333 and 0xFF becomes the full 65535.
    return {static_cast<std::uint16_t>((hex >> 16 & 0xFF) * 257), static_cast<std::uint16_t>((hex >> 8 & 0xFF) * 257),
            static_cast<std::uint16_t>((hex & 0xFF) * 257)};
}

struct Picture {
    int width, height, channels, bits;
    std::vector<unsigned> samples;
};

// The last channel runs through every value the depth has (all 65536 at 16
// bits); the others vary so nothing of them can leak into the result.
Picture MakePicture(int channels, int bits)
{
    // At 16 bits 256 x 256 gives exactly 65536 pixels, one for each value. At 8 bits 32 x 10 gives
    // 320 pixels, so the ramp runs through 0..255 and starts again, ending at 63.
    Picture p{bits == 16 ? 256 : 32, bits == 16 ? 256 : 10, channels, bits, {}};
    const unsigned levels = bits == 16 ? 65536 : 256;
    // The last channel takes the pixel index itself; the others step by 7 from an offset per
    // channel. In 8-bit RGBA pixel 1 is 20, 253, 230, 1.
    for (int i = 0; i < p.width * p.height; ++i)
        for (int c = 0; c < channels; ++c)
            p.samples.push_back(c == channels - 1 ? i % levels : (i * 7u + c * 1001u + 13u) % levels);
    return p;
}

std::string Write(const std::string& folder, const std::string& name, const Picture& p)
{
    const std::string path = folder + "\\" + name;
    cli::WriteBytes(path, testpng::Encode(p.width, p.height, p.channels, p.bits, p.samples));
    return path;
}

// ---- Conversion ----------------------------------------------------------------

struct ConversionCase {
    const char* label;
    int channels, bits;
    std::vector<std::string> options;
    // Must be kept in step with `options` by hand, since the expectation is computed from these
    // and not from the strings; where an option is left out they hold the default, black or white.
    unsigned fore, back;  // what the options say, as #rrggbb
    int rx, ry, rw, rh;   // rw 0: whole picture
    // Differs from `channels` just for 16-bit gray with transparency, which goes in with 2
    // channels and comes out with 4.
    int outChannels;
    friend void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.label; }
};

class Conversion : public testing::TestWithParam<ConversionCase> {};

// Runs the program on a generated picture and recomputes each output sample from the input with
// the reference arithmetic. The expectation takes the same path as the data: file scale to host
// scale, mask rule inside the rectangle, back to file scale.
TEST_P(Conversion, OutputPixelsFollowTheMaskRules)
{
    const ConversionCase& c = GetParam();
    const std::string folder = cli::TestFolder();
    const Picture in = MakePicture(c.channels, c.bits);
    const std::string inPath = Write(folder, "in.png", in), outPath = folder + "\\out.png";
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {MF_PLUGIN_PATH, inPath, outPath});
    const cli::Outcome run = cli::Run(folder, args);
    ASSERT_EQ(run.exitCode, 0u) << run.err;
    EXPECT_NE(run.out.find("wrote " + outPath), std::string::npos) << run.out;

    const cli::Decoded out = cli::ReadPng(outPath);
    // These checks end the test at the first failure, because the loops below index the decoded
    // samples with the input's width and height and the expected channel count.
    ASSERT_TRUE(out.ok);
    ASSERT_EQ(out.width, in.width);
    ASSERT_EQ(out.height, in.height);
    ASSERT_EQ(out.bits, c.bits);
    ASSERT_EQ(out.channels, c.outChannels);

    const bool gray = c.channels <= 2;
    // Up to two channels count as gray, so GrayAlpha16 selects 10 and RGBA8 selects 3; the number
    // goes to the reference arithmetic along with the channel count.
    const int mode = c.bits == 16 ? (gray ? 10 : 11) : (gray ? 1 : 3);
    const int rw = c.rw ? c.rw : in.width, rh = c.rw ? c.rh : in.height;
    int bad = 0;
    std::vector<unsigned> host(c.channels), want(c.channels);
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * in.width + x;
            // The whole pixel is converted first, since ExpectedSample is given all of its
            // channels and not just the one being computed.
            for (int l = 0; l < c.channels; ++l) host[l] = ToHost(in.samples[i * c.channels + l], c.bits);
            // Right and bottom edges are exclusive: 3,2,20,5 covers x 3..22 and y 2..6.
            const bool inside = x >= c.rx && x < c.rx + rw && y >= c.ry && y < c.ry + rh;
            // Samples outside the rectangle are not expected bit for bit at 16 bits: they too go
            // through the host scale and back, so an untouched 1 is wanted as 2.
            for (int l = 0; l < c.channels; ++l)
                want[l] = ToFile(inside ? reference::ExpectedSample(mode, c.channels, l, host.data(), host[l],
                                                                     Colour(c.fore), Colour(c.back), false)
                                        : host[l],
                                 c.bits);
            for (int o = 0; o < c.outChannels; ++o) {
                // Gray with transparency widened to RGBA: gray in every colour.
                const int from = c.outChannels == c.channels ? o : (o == 3 ? 1 : 0);
                const unsigned got = out.samples[i * c.outChannels + o];
                // The short-circuit keeps `bad` counting every mismatch while at most five are
                // described; the check after the loops then fails with the total.
                if (got != want[from] && ++bad <= 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << " channel " << o << ": got " << got << ", want "
                                  << want[from] << " (input " << in.samples[i * c.channels + from] << ")";
            }
        }
    EXPECT_EQ(bad, 0);
}

// The lambda turns each label into the last part of the test's name, so labels have to be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Pictures, Conversion,
    testing::Values(
        ConversionCase{"Gray8DefaultColours", 1, 8, {}, 0x000000, 0xFFFFFF, 0, 0, 0, 0, 1},
        ConversionCase{"GrayAlpha8", 2, 8, {"-f", "#ff0000", "-b", "#000000"}, 0xFF0000, 0x000000, 0, 0, 0, 0, 2},
        ConversionCase{"GrayAlpha8DefaultColours", 2, 8, {}, 0x000000, 0xFFFFFF, 0, 0, 0, 0, 2},
        ConversionCase{"RGB8", 3, 8, {"--foreground", "#102030", "--background=c0ffee"}, 0x102030, 0xC0FFEE, 0, 0, 0, 0, 3},
        ConversionCase{"RGBA8", 4, 8, {"-f", "#FF0000", "-b", "#0000ff"}, 0xFF0000, 0x0000FF, 0, 0, 0, 0, 4},
        ConversionCase{"RGBA8DefaultColours", 4, 8, {}, 0x000000, 0xFFFFFF, 0, 0, 0, 0, 4},
        ConversionCase{"RGBA8Rect", 4, 8, {"--rect", "3,2,20,5", "-f", "#336699"}, 0x336699, 0xFFFFFF, 3, 2, 20, 5, 4},
        ConversionCase{"Gray16", 1, 16, {"-b", "#808080"}, 0x000000, 0x808080, 0, 0, 0, 0, 1},
        ConversionCase{"GrayAlpha16", 2, 16, {"-f", "#ffffff", "-b", "#000000"}, 0xFFFFFF, 0x000000, 0, 0, 0, 0, 4},
        // Half outside the rectangle: a whole colour (c * 257) reads the same
        // in either byte order, the untouched half does not.
        ConversionCase{"RGB16TopHalf", 3, 16, {"-f", "#ff0000", "-b", "#00ff00", "-r", "0,0,256,128"}, 0xFF0000,
                       0x00FF00, 0, 0, 256, 128, 3},
        ConversionCase{"RGBA16", 4, 16, {"-f", "#ff0000", "-b", "#0000ff"}, 0xFF0000, 0x0000FF, 0, 0, 0, 0, 4},
        ConversionCase{"RGBA16DefaultColours", 4, 16, {}, 0x000000, 0xFFFFFF, 0, 0, 0, 0, 4},
        ConversionCase{"RGBA16Rect", 4, 16, {"-r", "10,20,100,50", "-f", "#123456", "-b", "#fedcba"}, 0x123456,
                       0xFEDCBA, 10, 20, 100, 50, 4}),
    [](const testing::TestParamInfo<ConversionCase>& info) { return std::string(info.param.label); });

// ---- Errors --------------------------------------------------------------------

struct ErrorCase {
    const char* label;
    std::vector<std::string> args;  // {plugin} {fake} {noentry} {in} {out}, {name}: a file in the folder
    std::vector<std::pair<std::string, std::string>> env;
    // In the table below, 2 goes with a command line error, 3 with a plug-in that cannot be
    // loaded, 4 with an unusable input, 5 with an error the plug-in reports and 6 with an output
    // that cannot be written.
    DWORD exitCode;
    const char* message;
    friend void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.label; }
};

class Errors : public testing::TestWithParam<ErrorCase> {};

// Fills in paths at run time, because the test folder is not known when the case table is built.
// The fixed names have to be tried before the general {name} form, which would otherwise turn
// {plugin} into a file called plugin in the folder.
std::string Expand(std::string arg, const std::string& folder)
{
    if (arg == "{plugin}") return MF_PLUGIN_PATH;
    if (arg == "{fake}") return MF_FAKE_PLUGIN;
    if (arg == "{noentry}") return MF_NOENTRY_PLUGIN;
    if (arg == "{in}") return folder + "\\in.png";
    if (arg == "{out}") return folder + "\\out.png";
    // Strips the braces: {text.txt} has 10 characters, so 8 are taken from position 1. A single
    // character cannot match both braces, so the size is at least 2 here and the subtraction
    // cannot wrap.
    if (!arg.empty() && arg[0] == '{' && arg.back() == '}') return folder + "\\" + arg.substr(1, arg.size() - 2);
    return arg;
}

// Every failure leaves the folder as it was: the old output untouched and
// no other file left behind.
TEST_P(Errors, ExitCodeAndMessageAndNothingWritten)
{
    const ErrorCase& c = GetParam();
    const std::string folder = cli::TestFolder();
    const Picture small = {4, 4, 4, 8, std::vector<unsigned>(64, 128)};
    const std::vector<std::uint8_t> png = testpng::Encode(4, 4, 4, 8, small.samples);
    cli::WriteBytes(folder + "\\in.png", png);
    // The signature takes 8 bytes and the IHDR chunk 25, so 45 bytes keep a whole header and end 4
    // bytes into the IDAT data: a file that starts as a proper PNG and breaks off later.
    cli::WriteBytes(folder + "\\cut.png", std::vector<std::uint8_t>(png.begin(), png.begin() + 45));
    cli::WriteBytes(folder + "\\text.txt", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    cli::WriteBytes(folder + "\\huge.png", testpng::Encode(40000, 1, 1, 8, std::vector<unsigned>(40000, 0)));
    cli::WriteBytes(folder + "\\out.png", {'o', 'l', 'd'});
    // Taken after all the fixtures are in place, so that a file left behind by the run shows up as
    // a difference.
    const std::vector<std::string> before = cli::FilesIn(folder);

    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(Expand(a, folder));
    const cli::Outcome run = cli::Run(folder, args, c.env);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << "stderr: " << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(cli::FilesIn(folder), before);
    // The listing compares names and would not show that out.png was rewritten, so its content is
    // checked as well.
    EXPECT_EQ(cli::ReadText(folder + "\\out.png"), "old");
}

const char* const tooFewFiles = "expected PLUGIN INPUT OUTPUT";

// RectOutsidePicture breaks just the width, 2 + 3 = 5 against 4, while its height 2 + 2 = 4 fits.
// The semicolon in PluginReportsOwnError pins that no name in brackets follows -1234, as one does
// after -30100.
INSTANTIATE_TEST_SUITE_P(
    Failures, Errors,
    testing::Values(
        ErrorCase{"NoArguments", {}, {}, 2, tooFewFiles},
        ErrorCase{"TwoFiles", {"{plugin}", "{in}"}, {}, 2, tooFewFiles},
        ErrorCase{"FourFiles", {"{plugin}", "{in}", "{out}", "{in}"}, {}, 2, tooFewFiles},
        ErrorCase{"UnknownOption", {"--bogus", "{plugin}", "{in}", "{out}"}, {}, 2, "unknown option --bogus"},
        ErrorCase{"BadColourDigit", {"-f", "#12345g", "{plugin}", "{in}", "{out}"}, {}, 2, "bad colour '#12345g'"},
        ErrorCase{"ShortColour", {"--background=#fff", "{plugin}", "{in}", "{out}"}, {}, 2, "bad colour '#fff'"},
        ErrorCase{"ColourMissing", {"{plugin}", "{in}", "{out}", "--background"}, {}, 2, "needs a colour"},
        ErrorCase{"EmptyRect", {"--rect", "1,2,0,3", "{plugin}", "{in}", "{out}"}, {}, 2, "bad rectangle '1,2,0,3'"},
        ErrorCase{"RectNotNumbers", {"-r", "1,2,three,4", "{plugin}", "{in}", "{out}"}, {}, 2, "bad rectangle"},
        ErrorCase{"RectOutsidePicture", {"-r", "2,2,3,2", "{plugin}", "{in}", "{out}"}, {}, 2,
                  "rectangle 2,2,3,2 does not fit in the 4 x 4 picture"},
        ErrorCase{"AboutWithFiles", {"--about", "{plugin}", "{in}"}, {}, 2, "--about takes just the plug-in file"},
        ErrorCase{"ValueOnFlag", {"--quiet=yes", "{plugin}", "{in}", "{out}"}, {}, 2, "takes no value"},
        ErrorCase{"PluginMissing", {"{absent.8bf}", "{in}", "{out}"}, {}, 3, "no such file"},
        ErrorCase{"PluginNotAModule", {"{text.txt}", "{in}", "{out}"}, {}, 3, "not a 32-bit Windows module"},
        ErrorCase{"PluginWithoutEntryPoint", {"{noentry}", "{in}", "{out}"}, {}, 3,
                  "is not a filter plug-in: it has no PluginMain entry point"},
        ErrorCase{"AboutPluginMissing", {"--about", "{absent.8bf}"}, {}, 3, "no such file"},
        ErrorCase{"InputMissing", {"{plugin}", "{absent.png}", "{out}"}, {}, 4, "cannot read"},
        ErrorCase{"InputNotPng", {"{plugin}", "{text.txt}", "{out}"}, {}, 4, "not a PNG file"},
        ErrorCase{"InputCutShort", {"{plugin}", "{cut.png}", "{out}"}, {}, 4, "damaged PNG file"},
        ErrorCase{"InputTooWideForHost", {"{plugin}", "{huge.png}", "{out}"}, {}, 4,
                  "40000 x 1 is larger than a host's 32767 x 32767"},
        ErrorCase{"PluginReportsKnownError", {"{fake}", "{in}", "{out}"}, {{"MF_FAKE_RESULT", "-30100"}}, 5,
                  "the plug-in reported error -30100 (filterBadParameters)"},
        ErrorCase{"PluginReportsOwnError", {"{fake}", "{in}", "{out}"}, {{"MF_FAKE_RESULT", "-1234"}}, 5,
                  "the plug-in reported error -1234;"},
        ErrorCase{"OutputFolderMissing", {"{plugin}", "{in}", "{absent\\out.png}"}, {}, 6, "cannot write"}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.label); });

// ---- The rest of the program ---------------------------------------------------

TEST(Cli, HelpSaysHowToCallAndWhatExitCodesMean)
{
    const cli::Outcome run = cli::Run(cli::TestFolder(), {"--help"});
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.out.rfind("Usage: mfapply [options] PLUGIN INPUT.png OUTPUT.png\n", 0), 0u) << run.out;
    for (const char* option : {"--foreground", "--background", "--rect", "--about", "130 cancelled"})
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
}

TEST(Cli, AboutCallsOnlyTheAboutSelectorWithPlatformData)
{
    const std::string folder = cli::TestFolder();
    const std::string log = folder + "\\calls.txt";
    const cli::Outcome run = cli::Run(folder, {"--about", MF_FAKE_PLUGIN}, {{"MF_FAKE_LOG", log}});
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    EXPECT_EQ(cli::ReadText(log), "about platformData=yes\n");
}

TEST(Cli, FilterRunGoesThroughTheProtocolInOrder)
{
    const std::string folder = cli::TestFolder();
    const std::string in = Write(folder, "in.png", MakePicture(4, 8)), log = folder + "\\calls.txt";
    const cli::Outcome run = cli::Run(folder, {MF_FAKE_PLUGIN, in, folder + "\\out.png"}, {{"MF_FAKE_LOG", log}});
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    // Parameters, Prepare, Start, (nothing requested, so no Continue), Finish.
    EXPECT_EQ(cli::ReadText(log), "selector 1\nselector 2\nselector 3\nselector 5\n");
}

// A plug-in that changes nothing shows what the trip through the host scale
// does on its own: 8-bit samples come back exactly, 16-bit ones to the
// nearest of the host's 32769 levels.
TEST(Cli, UntouchedPictureComesBackThroughTheHostScale)
{
    const std::string folder = cli::TestFolder();
    // Both depths use the same file names in one folder, so the 16-bit round also replaces the
    // output of the 8-bit one.
    for (int bits : {8, 16}) {
        const Picture in = MakePicture(3, bits);
        const std::string inPath = Write(folder, "in.png", in), outPath = folder + "\\out.png";
        const cli::Outcome run = cli::Run(folder, {MF_FAKE_PLUGIN, inPath, outPath});
        ASSERT_EQ(run.exitCode, 0u) << run.err;
        const cli::Decoded out = cli::ReadPng(outPath);
        ASSERT_EQ(out.samples.size(), in.samples.size());
        int bad = 0;
        for (std::size_t i = 0; i < in.samples.size(); ++i)
            if (out.samples[i] != ToFile(ToHost(in.samples[i], bits), bits) && ++bad <= 5)
                ADD_FAILURE() << bits << "-bit sample " << i << ": " << in.samples[i] << " came back as "
                              << out.samples[i];
        EXPECT_EQ(bad, 0);
    }
}

TEST(Cli, ProgressBarFollowsProgressProc)
{
    const std::string folder = cli::TestFolder();
    // 250 pixels: the plug-in reports 0, 100 and 200 of 250.
    Picture p{25, 10, 4, 8, std::vector<unsigned>(1000, 200)};
    const std::string in = Write(folder, "in.png", p);
    const cli::Outcome shown = cli::Run(folder, {"--progress", MF_PLUGIN_PATH, in, folder + "\\out.png"});
    EXPECT_EQ(shown.exitCode, 0u);
    std::vector<std::string> percents;
    // Relies on the number being right-aligned in three columns before each percent sign. The
    // reports 0, 100 and 200 of 250 give 0, 40 and 80; the closing 100% comes in addition to them.
    for (std::size_t at = shown.err.find('%'); at != std::string::npos; at = shown.err.find('%', at + 1))
        percents.push_back(shown.err.substr(at - 3, 4));
    EXPECT_EQ(percents, (std::vector<std::string>{"  0%", " 40%", " 80%", "100%"})) << shown.err;
    EXPECT_EQ(shown.err.back(), '\n');

    // stderr here is a file, not a console: no bar unless asked for.
    const cli::Outcome plain = cli::Run(folder, {MF_PLUGIN_PATH, in, folder + "\\out.png"});
    EXPECT_EQ(plain.exitCode, 0u);
    EXPECT_EQ(plain.err, "");
}

TEST(Cli, QuietPrintsNothing)
{
    const std::string folder = cli::TestFolder();
    const std::string in = Write(folder, "in.png", MakePicture(2, 8));
    // Asks for silence and for the bar at once: -q has to win.
    const cli::Outcome run = cli::Run(folder, {"-q", "--progress", MF_PLUGIN_PATH, in, folder + "\\out.png"});
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(cli::ReadPng(folder + "\\out.png").ok);
}

TEST(Cli, SummarySaysWhatWasDone)
{
    const std::string folder = cli::TestFolder();
    const std::string in = Write(folder, "in.png", MakePicture(2, 16)), out = folder + "\\out.png";
    const cli::Outcome run = cli::Run(folder, {"-r", "1,2,3,4", "-b", "#00ff80", MF_PLUGIN_PATH, in, out});
    EXPECT_EQ(run.exitCode, 0u);
    // Compared as a whole, so the wording and order of the lines are fixed. With no -f given, the
    // default foreground has to be named. MF_PLUGIN_PATH must be a string literal for the compiler
    // to join it with its neighbours.
    EXPECT_EQ(run.out, in + ": 256 x 256, gray with transparency, 16 bits per channel\n"
                            "filtered x 1, y 2, 3 x 4 with " MF_PLUGIN_PATH
                            " (foreground #000000, background #00ff80)\n"
                            "note: 16-bit gray with transparency is stored as 16-bit RGBA (gray in all three "
                            "colours)\n"
                            "wrote " + out + "\n");
}

// An existing output is replaced by a complete file, and no temporary
// file is left beside it; the input may be the output.
TEST(Cli, ReplacesAnExistingOutputWhole)
{
    const std::string folder = cli::TestFolder();
    const std::string in = Write(folder, "in.png", MakePicture(4, 8)), out = folder + "\\out.png";
    // Much longer than the 32 x 10 x 4 = 1280 sample bytes of the picture, so that the old file
    // has to be replaced and not just written over from its start.
    cli::WriteBytes(out, std::vector<std::uint8_t>(100000, 'x'));
    ASSERT_EQ(cli::Run(folder, {MF_PLUGIN_PATH, in, out}).exitCode, 0u);
    const cli::Decoded once = cli::ReadPng(out);
    ASSERT_TRUE(once.ok);
    EXPECT_EQ((std::vector<std::string>{"in.png", "out.png"}), cli::FilesIn(folder));

    // With one path for both, the program has to finish reading before it replaces the file. The
    // first run wrote elsewhere, so the same input must give the same pixels again.
    ASSERT_EQ(cli::Run(folder, {MF_PLUGIN_PATH, in, in}).exitCode, 0u);
    const cli::Decoded inPlace = cli::ReadPng(in);
    ASSERT_TRUE(inPlace.ok);
    EXPECT_EQ(inPlace.samples, once.samples);
    EXPECT_EQ((std::vector<std::string>{"in.png", "out.png"}), cli::FilesIn(folder));
}

}  // namespace
