// The command's portable pieces: the PE header rule that picks the worker,
// where the worker and the default plug-in are found, colour names, the
// 16-bit merge that keeps untouched samples exact, and the strict PNG
// pass's rules for damage.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "command/Colour.h"
#include "command/Options.h"
#include "command/Outcome.h"
#include "client/HostScale.h"
#include "client/InstallLayout.h"
#include "client/PeMachine.h"
#include "command/PngCheck.h"

using namespace matteforger;

namespace {

// A minimal PE image: DOS header, PE signature at 0x80, file header, the
// optional header's magic.
std::vector<std::uint8_t> Pe(std::uint16_t machine, std::uint16_t magic, bool dll)
{
    std::vector<std::uint8_t> b(512, 0);
    b[0] = 'M';
    b[1] = 'Z';
    b[60] = 0x80;
    std::memcpy(&b[0x80], "PE\0\0", 4);
    b[0x84] = machine & 0xFF;
    b[0x85] = machine >> 8;
    const std::uint16_t characteristics = dll ? 0x2102 : 0x0102;
    b[0x80 + 4 + 18] = characteristics & 0xFF;
    b[0x80 + 4 + 19] = characteristics >> 8;
    b[0x98] = magic & 0xFF;
    b[0x99] = magic >> 8;
    return b;
}

struct PeCase {
    const char* label;
    std::vector<std::uint8_t> bytes;
    PeMachine want;
    const char* why;
    friend void PrintTo(const PeCase& c, std::ostream* os) { *os << c.label; }
};

class PeHeader : public testing::TestWithParam<PeCase> {};

TEST_P(PeHeader, PicksTheWorker)
{
    const PeCase& c = GetParam();
    std::string why;
    EXPECT_EQ(ReadPeMachine(c.bytes.data(), c.bytes.size(), &why), c.want);
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
}

std::vector<std::uint8_t> Pointing(std::uint32_t at)
{
    std::vector<std::uint8_t> b = Pe(0x14C, 0x10B, true);
    std::memcpy(&b[60], &at, 4);
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PeHeader,
    testing::Values(PeCase{"Dll32", Pe(0x14C, 0x10B, true), PeMachine::x86, ""},
                    PeCase{"Dll64", Pe(0x8664, 0x20B, true), PeMachine::x64, ""},
                    PeCase{"Program", Pe(0x14C, 0x10B, false), PeMachine::unknown, "not a plug-in library"},
                    PeCase{"Arm64", Pe(0xAA64, 0x20B, true), PeMachine::unknown, "machine 0xaa64"},
                    PeCase{"MachineAndMagicDisagree", Pe(0x8664, 0x10B, true), PeMachine::unknown, "machine 0x8664"},
                    PeCase{"Text", std::vector<std::uint8_t>(100, 'x'), PeMachine::unknown, "no MZ header"},
                    PeCase{"Short", std::vector<std::uint8_t>{'M', 'Z'}, PeMachine::unknown, "no MZ header"},
                    PeCase{"PointerPastTheEnd", Pointing(5000), PeMachine::unknown, "no PE header"},
                    PeCase{"PointerNearTheEnd", Pointing(500), PeMachine::unknown, "no PE header"},
                    PeCase{"HugePointer", Pointing(0xFFFFFFF0u), PeMachine::unknown, "no PE header"}),
    [](const testing::TestParamInfo<PeCase>& i) { return std::string(i.param.label); });

TEST(InstallLayout, EachFrontEndFindsTheWindowsSideOfItsPrefix)
{
    struct Case {
        const char* executable;
        int levels;
        const char* prefix;
    } cases[] = {
        {"/usr/bin/matteforger", commandLevels, "/usr"},
        {"/opt/mf/bin/matteforger", commandLevels, "/opt/mf"},
        {"/home/u/build/bin/matteforger", commandLevels, "/home/u/build"},
        {"/usr/lib/gimp/2.0/plug-ins/matteforger/matteforger", gimpLevels, "/usr"},
        {"/bin/matteforger", commandLevels, "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.executable);
        const std::filesystem::path prefix = PrefixAbove(c.executable, c.levels);
        EXPECT_EQ(prefix, std::filesystem::path(c.prefix));
        const std::filesystem::path side = prefix / "lib/matteforger";
        EXPECT_EQ(WindowsSideFolder(prefix), side);
        EXPECT_EQ(WorkerExecutable(prefix, PeMachine::x86), side / "win32/mfworker.exe");
        EXPECT_EQ(WorkerExecutable(prefix, PeMachine::x64), side / "win64/mfworker.exe");
        EXPECT_EQ(DefaultPlugin(prefix), side / "win64/Matteforger.8bf");
    }
}

TEST(InstallLayout, OwnExecutableIsThisProgramWithLinksResolved)
{
    const std::filesystem::path self = OwnExecutable();
    EXPECT_TRUE(self.is_absolute()) << self;
    EXPECT_EQ(self.filename(), "matteforger_unit_tests");
    EXPECT_EQ(self, std::filesystem::canonical(self));
    EXPECT_TRUE(std::filesystem::is_regular_file(self)) << self;
}

// The command line as read, for the ways a user may write it (--format asks
// libvips, so the command's own tests cover it).
struct OptionsCase {
    const char* label;
    std::vector<std::string> args;
    void (*check)(const Settings&);
};

TEST(Options, GnuFormsGiveTheSameSettings)
{
    const OptionsCase cases[] = {
        {"JoinedShort", {"-j4", "a.png", "-o", "b.png"}, [](const Settings& s) { EXPECT_EQ(s.jobs, 4); }},
        {"SeparateShort", {"-j", "4", "a.png", "-ob.png"}, [](const Settings& s) {
             EXPECT_EQ(s.jobs, 4);
             EXPECT_EQ(s.output, "b.png");
         }},
        {"LongWithEquals", {"--jobs=4", "--output=b.png", "a.png"}, [](const Settings& s) { EXPECT_EQ(s.jobs, 4); }},
        {"ClusteredFlags", {"-qj3", "a.png", "-o", "b.png"}, [](const Settings& s) {
             EXPECT_TRUE(s.quiet);
             EXPECT_EQ(s.jobs, 3);
         }},
        {"LastOneWins", {"-j2", "-j", "5", "-f", "red", "--foreground=#f80", "a.png", "-o", "b.png"},
         [](const Settings& s) {
             EXPECT_EQ(s.jobs, 5);
             EXPECT_EQ(s.foreground, 0xFF8800u);
         }},
        {"DashesEndOptions", {"-o", "b.png", "--", "-j9.png"}, [](const Settings& s) {
             EXPECT_EQ(s.inputs, std::vector<std::string>{"-j9.png"});
             EXPECT_EQ(s.jobs, 0);
         }},
        {"StandardStreams", {"-", "-o", "-"}, [](const Settings& s) {
             EXPECT_EQ(s.inputs, std::vector<std::string>{"-"});
             EXPECT_EQ(s.output, "-");
         }},
        {"Everything", {"a.png", "b.png", "-d", "out", "-b", "Navy", "-r", "1,2,30,40", "-p",
                        "x.8bf", "--timeout", "2.5", "--fail-fast", "--no-progress"},
         [](const Settings& s) {
             EXPECT_EQ(s.inputs, (std::vector<std::string>{"a.png", "b.png"}));
             EXPECT_EQ(s.outDir, "out");
             EXPECT_EQ(s.foreground, 0x000000u);
             EXPECT_EQ(s.background, 0x000080u);
             EXPECT_TRUE(s.haveRect);
             EXPECT_EQ(std::vector<long>({s.rectX, s.rectY, s.rectW, s.rectH}), (std::vector<long>{1, 2, 30, 40}));
             EXPECT_EQ(s.plugin, "x.8bf");
             EXPECT_DOUBLE_EQ(s.timeout, 2.5);
             EXPECT_TRUE(s.failFast);
             EXPECT_EQ(s.progress, 0);
         }},
        {"Defaults", {"a.png", "-o", "b.png"}, [](const Settings& s) {
             EXPECT_EQ(s.jobs, 0);
             EXPECT_EQ(s.progress, -1);
             EXPECT_FALSE(s.haveRect);
             EXPECT_TRUE(s.plugin.empty());
             EXPECT_EQ(s.background, 0xFFFFFFu);
         }},
    };
    for (const OptionsCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> words = {"matteforger"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        Settings s;
        bool done = true;
        EXPECT_EQ(ParseOptions(static_cast<int>(words.size()), argv.data(), &s, &done), Outcome::written);
        EXPECT_FALSE(done);
        c.check(s);
    }
}

TEST(Options, RectanglesOutsideTheHostsRangeAreRefused)
{
    for (const char* rect : {"1,2,3", "1,2,3,4,5", "1,,3,4", "1,2,0,4", "0,0,32768,1", "-1,0,5,5", "1,2,3,4 "}) {
        SCOPED_TRACE(rect);
        std::string words[] = {"matteforger", "a.png", "-o", "b.png", "-r", rect};
        char* argv[] = {words[0].data(), words[1].data(), words[2].data(), words[3].data(), words[4].data(),
                        words[5].data(), nullptr};
        Settings s;
        bool done = false;
        testing::internal::CaptureStderr();
        EXPECT_EQ(ParseOptions(6, argv, &s, &done), Outcome::badArguments);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("bad rectangle"), std::string::npos);
        EXPECT_TRUE(done);
    }
}

TEST(Outcomes, EachHasItsOwnExitCode)
{
    // A missing row would quietly report an internal error instead.
    std::set<int> codes;
    for (int o = static_cast<int>(Outcome::written); o <= static_cast<int>(Outcome::cancelled); ++o) {
        int rows = 0;
        for (const OutcomeRow& row : OutcomeTable()) rows += row.outcome == static_cast<Outcome>(o);
        EXPECT_EQ(rows, 1) << o;
        codes.insert(ExitCode(static_cast<Outcome>(o)));
    }
    EXPECT_EQ(codes.size(), OutcomeTable().size());
    EXPECT_EQ(ExitCode(Outcome::written), 0);
    EXPECT_EQ(ExitCode(Outcome::cancelled), 130);  // as a shell reports Ctrl+C
}

struct ColourCase {
    const char* text;
    bool ok;
    std::uint32_t rgb;
};

TEST(Colours, HexShortHexAndNames)
{
    const ColourCase cases[] = {
        {"#ff8800", true, 0xFF8800}, {"#FF8800", true, 0xFF8800}, {"#f80", true, 0xFF8800},
        {"#000", true, 0x000000},    {"navy", true, 0x000080},    {"Navy", true, 0x000080},
        {"gray", true, 0x808080},    {"grey", true, 0x808080},    {"rebeccapurple", true, 0x663399},
        {"aliceblue", true, 0xF0F8FF}, {"yellowgreen", true, 0x9ACD32}, {"ff8800", false, 0},
        {"#ff880", false, 0},        {"#gg0000", false, 0},       {"", false, 0},
        {"#", false, 0},             {"notacolour", false, 0},    {"#ff88001", false, 0},
    };
    for (const ColourCase& c : cases) {
        std::uint32_t rgb = 0xDEAD;
        std::string why;
        EXPECT_EQ(ParseColour(c.text, &rgb, &why), c.ok) << c.text;
        if (c.ok) EXPECT_EQ(rgb, c.rgb) << c.text;
        else EXPECT_FALSE(why.empty()) << c.text;
    }
    EXPECT_EQ(NamedColourCount(), 148u);
    EXPECT_EQ(HexColour(0x0a0b0c), "#0a0b0c");
}

TEST(Colours, EveryNameIsFoundAndTheTableIsSorted)
{
    // Binary search finds a name only if the table is in order: a name
    // missed here means a misplaced row.
    const char* names[] = {"aliceblue", "antiquewhite", "aqua", "black", "cyan", "darkslategrey", "fuchsia",
                           "lightgoldenrodyellow", "mediumspringgreen", "white", "whitesmoke", "yellow"};
    for (const char* n : names) {
        std::uint32_t rgb;
        std::string why;
        EXPECT_TRUE(ParseColour(n, &rgb, &why)) << n;
    }
}

TEST(Merge16, UntouchedSamplesKeepTheirFileValueChangedOnesComeBack)
{
    static const HostScale16 scale;
    std::mt19937 random(7);
    std::vector<std::uint16_t> file(70000), host(70000), want(70000);
    for (std::size_t i = 0; i < file.size(); ++i) {
        file[i] = static_cast<std::uint16_t>(i < 65536 ? i : random());
        const bool touched = i % 3 == 0;
        host[i] = touched ? static_cast<std::uint16_t>(random() % 32769) : scale.ToHost(file[i]);
        // A touched sample set to what it already was is indistinguishable
        // from one left alone: it keeps its own value too.
        want[i] = touched && host[i] != scale.ToHost(file[i]) ? static_cast<std::uint16_t>(HostToFile16(host[i]))
                                                               : file[i];
    }
    scale.MergeBack(host.data(), file.data(), file.size());
    EXPECT_EQ(file, want);
    EXPECT_EQ(scale.ToFile(40000), 65535);  // past full scale counts as full
}

TEST(PngRules, DamageAndBenignWarnings)
{
    // Messages as this libpng words them.
    const struct {
        const char* message;
        bool damage;
    } cases[] = {
        {"iCCP: known incorrect sRGB profile", false},
        {"iCCP: profile 'x': 0h: invalid rendering intent", false},
        {"sRGB: profile 'sRGB': 9h: invalid sRGB rendering intent", false},
        {"zTXt: incorrect header check", false},
        {"tEXt: insufficient memory", false},
        {"pHYs: CRC error", true},
        {"iCCP: CRC error", true},
        {"IDAT: CRC error", true},
        {"IDAT: Too much image data", true},
        {"IDAT: Extra compressed data", true},
        {"IHDR: Invalid image width in IHDR", true},
        {"PLTE: invalid", true},
        {"Too many IDATs found", true},
        {"Read palette index exceeding num_palette", true},
        {"[00][01]ab: invalid chunk type", true},
        {"", true},
    };
    for (const auto& c : cases) EXPECT_EQ(IsPngDamage(c.message), c.damage) << c.message;
}

std::vector<unsigned char> PngHead(std::uint32_t width, std::uint32_t height, int depth, int type)
{
    std::vector<unsigned char> h = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (std::uint32_t v : {width, height})
        for (int i = 3; i >= 0; --i) h.push_back(static_cast<unsigned char>(v >> (8 * i)));
    h.insert(h.end(), {static_cast<unsigned char>(depth), static_cast<unsigned char>(type), 0, 0, 0, 0, 0, 0, 0});
    return h;
}

TEST(PngRules, AHeaderThatPromisesMoreThanTheFileCanHold)
{
    // 30000 x 30000 RGBA is 3.6 GB of rows: at deflate's best 1032 to 1,
    // at least 3.5 MB of file.
    const std::uint64_t rows = 30000ull * (30000 * 4 + 1), least = rows / 1032;
    const struct {
        const char* label;
        std::vector<unsigned char> head;
        std::uint64_t fileSize;
        bool cannot;
    } cases[] = {
        {"FewKilobytes", PngHead(30000, 30000, 8, 6), 4000, true},
        {"JustEnough", PngHead(30000, 30000, 8, 6), least, false},
        {"OneByteShort", PngHead(30000, 30000, 8, 6), least - 1, true},
        {"SmallPicture", PngHead(64, 64, 8, 6), 100, false},
        {"OneBitGray", PngHead(32000, 32000, 1, 0), 1000, true},
        {"SixteenBitRgb", PngHead(20000, 20000, 16, 2), 2000000, true},
        {"BadColourTypeLeftToLibpng", PngHead(30000, 30000, 8, 5), 10, false},
        {"ShortHead", std::vector<unsigned char>(20, 0), 10, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PngCannotHold(c.head.data(), c.head.size(), c.fileSize), c.cannot) << c.label;
}

}  // namespace
