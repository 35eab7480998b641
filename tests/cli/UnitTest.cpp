// The command's portable pieces: the PE header rule that picks the worker,
// where the worker and the default plug-in are found, colour names, the
// 16-bit merge that keeps untouched samples exact, the Wine prefix of our
// own, idle workers, and the strict PNG pass's rules for damage.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "command/Colour.h"
#include "command/MemoryShare.h"
#include "command/Options.h"
#include "command/Outcome.h"
#include "command/Outputs.h"
#include "client/HostScale.h"
#include "client/InstallLayout.h"
#include "client/PeMachine.h"
#include "client/WinePrefix.h"
#include "client/WorkerPark.h"
#include "command/PngCheck.h"

using namespace matteforger;

namespace {

// A minimal PE image: DOS header, PE signature at 0x80, file header, the
// optional header's magic.
std::vector<std::uint8_t> Pe(std::uint16_t machine, std::uint16_t magic, bool dll)
{
    // 512 zero bytes leave room for every field written below, the last being at 0x99, and zero
    // any field the test does not set.
    std::vector<std::uint8_t> b(512, 0);
    b[0] = 'M';
    b[1] = 'Z';
    // Offset 60 holds a four-byte little-endian pointer to the PE signature. Writing one byte is
    // enough here because the other three stay zero, giving 0x80.
    b[60] = 0x80;
    std::memcpy(&b[0x80], "PE\0\0", 4);
    // PE fields are little-endian, so the low byte goes first: machine 0x8664 is stored as 0x64,
    // 0x86.
    b[0x84] = machine & 0xFF;
    b[0x85] = machine >> 8;
    // The two values differ only in bit 0x2000, the flag that marks a DLL. The Program case
    // therefore differs from Dll32 in this bit alone, which shows that the flag decides the
    // refusal.
    const std::uint16_t characteristics = dll ? 0x2102 : 0x0102;
    // The characteristics are the last two bytes of the 20-byte file header, which follows the
    // four-byte signature: 0x80 + 4 + 18 = 0x96.
    b[0x80 + 4 + 18] = characteristics & 0xFF;
    b[0x80 + 4 + 19] = characteristics >> 8;
    // The optional header starts right after the file header, at 0x80 + 4 + 20 = 0x98, and opens
    // with its magic: 0x10B for 32-bit images, 0x20B for 64-bit ones.
    b[0x98] = magic & 0xFF;
    b[0x99] = magic >> 8;
    return b;
}

// One header and the verdict expected for it. The why field is a fragment that must occur
// somewhere in the reported reason, so the full wording can change without breaking the test.
struct PeCase {
    const char* label;
    std::vector<std::uint8_t> bytes;
    PeMachine want;
    const char* why;
    // GoogleTest finds this function by argument-dependent lookup and prints the label when a case
    // fails, instead of dumping the raw bytes of the struct.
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

// Starts from the 32-bit DLL that is accepted as Dll32 and replaces only the signature pointer, so
// a refusal can come from nothing but that pointer. All four bytes are overwritten, which allows
// values beyond one byte.
std::vector<std::uint8_t> Pointing(std::uint32_t at)
{
    std::vector<std::uint8_t> b = Pe(0x14C, 0x10B, true);
    std::memcpy(&b[60], &at, 4);
    return b;
}

// The three pointer cases test different bounds in a 512-byte image. 5000 lies outside; 500 lies
// inside, but the signature and file header need 24 bytes and would end at 524; 0xFFFFFFF0 plus 24
// wraps to 8 in 32-bit arithmetic, so a bounds check done that way would wrongly pass. The labels
// become test names and so must be unique and free of spaces and punctuation.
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

// The number of levels depends on where a front end is installed. From /usr/bin/matteforger the
// prefix is two path components up, while the GIMP path has six components below /usr. Both must
// arrive at the same prefix, since the worker and the plug-in are looked up from there.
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
        // Every Windows-side path is built from this one folder. With the prefix "/" the join
        // gives /lib/matteforger, without a doubled slash.
        const std::filesystem::path side = prefix / "lib/matteforger";
        EXPECT_EQ(WindowsSideFolder(prefix), side);
        // The machine type read from the plug-in's header selects the folder: win32 for x86 and
        // win64 for x64. The executable has the same name in both.
        EXPECT_EQ(WorkerExecutable(prefix, PeMachine::x86), side / "win32/mfworker.exe");
        EXPECT_EQ(WorkerExecutable(prefix, PeMachine::x64), side / "win64/mfworker.exe");
        EXPECT_EQ(DefaultPlugin(prefix), side / "win64/Matteforger.8bf");
    }
}

TEST(InstallLayout, OwnExecutableIsThisProgramWithLinksResolved)
{
    const std::filesystem::path self = OwnExecutable();
    EXPECT_TRUE(self.is_absolute()) << self;
    // This ties the test to the name of its own binary: renaming the build target means changing
    // this string too.
    EXPECT_EQ(self.filename(), "matteforger_unit_tests");
    // A canonical path maps to itself, so equality shows that no symbolic link or dot component is
    // left. The levels counted by PrefixAbove depend on that, since a link elsewhere would lead to
    // the wrong prefix.
    EXPECT_EQ(self, std::filesystem::canonical(self));
    EXPECT_TRUE(std::filesystem::is_regular_file(self)) << self;
}

// The command line as read, for the ways a user may write it (--format asks
// libvips, so the command's own tests cover it).
struct OptionsCase {
    const char* label;
    std::vector<std::string> args;
    // A plain function pointer is enough because the lambdas in the table capture nothing. Each
    // one checks only the settings its own row is about.
    void (*check)(const Settings&);
};

TEST(Options, GnuFormsGiveTheSameSettings)
{
    const OptionsCase cases[] = {
        {"JoinedShort", {"-j4", "a.png", "-o", "b.png"}, [](const Settings& s) { EXPECT_EQ(s.jobs, 4); }},
        {"SeparateShort", {"-j", "4", "a.png", "-ob.png"}, [](const Settings& s) {
             // The value may follow its option as the next word or be joined to it, so "-j 4" and
             // "-ob.png" are both read, even in one command line.
             EXPECT_EQ(s.jobs, 4);
             EXPECT_EQ(s.output, "b.png");
         }},
        {"LongWithEquals", {"--jobs=4", "--output=b.png", "a.png"}, [](const Settings& s) { EXPECT_EQ(s.jobs, 4); }},
        {"ClusteredFlags", {"-qj3", "a.png", "-o", "b.png"}, [](const Settings& s) {
             // In "-qj3" the q takes no value, so reading goes on to j, which takes the rest of
             // the word, 3, as its value.
             EXPECT_TRUE(s.quiet);
             EXPECT_EQ(s.jobs, 3);
         }},
        {"LastOneWins", {"-j2", "-j", "5", "-f", "red", "--foreground=#f80", "a.png", "-o", "b.png"},
         [](const Settings& s) {
             // A repeated option replaces the earlier value, also across its short and long forms:
             // "-f red" is overridden by "--foreground=#f80", whose digits are doubled to FF, 88,
             // 00.
             EXPECT_EQ(s.jobs, 5);
             EXPECT_EQ(s.foreground, 0xFF8800u);
         }},
        {"DashesEndOptions", {"-o", "b.png", "--", "-j9.png"}, [](const Settings& s) {
             // After "--" a word is a file name even if it starts with a dash. If "-j9.png" were
             // still read as an option there would be no input at all, and jobs would not stay 0.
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
             // No foreground is given in this row, so this is the default, black. The background
             // was given as "Navy", which also shows that names are matched whatever their case.
             EXPECT_EQ(s.foreground, 0x000000u);
             EXPECT_EQ(s.background, 0x000080u);
             EXPECT_TRUE(s.haveRect);
             // The rectangle is read as x, y, width, height. Collecting the four into vectors
             // compares them at once and prints all of them if one is wrong.
             EXPECT_EQ(std::vector<long>({s.rectX, s.rectY, s.rectW, s.rectH}), (std::vector<long>{1, 2, 30, 40}));
             EXPECT_EQ(s.plugin, "x.8bf");
             EXPECT_DOUBLE_EQ(s.timeout, 2.5);
             EXPECT_TRUE(s.failFast);
             // Progress has at least two distinct states: --no-progress sets 0, while leaving the
             // option out gives -1, as the Defaults row checks. Code using the setting must not
             // treat the two alike.
             EXPECT_EQ(s.progress, 0);
         }},
        {"InPlaceAndShare", {"a.png", "-o", "a.png", "--in-place", "--memory-share=3G"}, [](const Settings& s) {
             EXPECT_TRUE(s.inPlace);
             // G is a power of 1024, so 3G is 3 x 2^30 = 3221225472. That exceeds a 32-bit signed
             // int, hence the 64-bit operand before the shift.
             EXPECT_EQ(s.memoryShare, std::uint64_t{3} << 30);
         }},
        {"Defaults", {"a.png", "-o", "b.png"}, [](const Settings& s) {
             EXPECT_FALSE(s.inPlace);
             // 0 means that no share was asked for. It cannot be confused with a request, because
             // ReadMemoryShare refuses "0" and "0%".
             EXPECT_EQ(s.memoryShare, 0u);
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
        // The words must be complete before their addresses are taken below. Adding a string later
        // could reallocate the vector and leave argv pointing at freed memory.
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        // An argv array ends with a null pointer that argc does not count, so words.size() rather
        // than argv.size() is passed.
        argv.push_back(nullptr);
        Settings s;
        // Starts as the opposite of what is expected, so the check below passes only if
        // ParseOptions really writes the flag.
        bool done = true;
        EXPECT_EQ(ParseOptions(static_cast<int>(words.size()), argv.data(), &s, &done), Outcome::written);
        EXPECT_FALSE(done);
        c.check(s);
    }
}

TEST(Options, RectanglesOutsideTheHostsRangeAreRefused)
{
    // Each text breaks one rule: too few numbers, too many, a missing one, zero width, a width one
    // above 32767, a negative origin, and a trailing space after an otherwise good rectangle. The
    // last shows that the whole text has to be used up.
    for (const char* rect : {"1,2,3", "1,2,3,4,5", "1,,3,4", "1,2,0,4", "0,0,32768,1", "-1,0,5,5", "1,2,3,4 "}) {
        SCOPED_TRACE(rect);
        // The parser takes char* rather than const char*, so the words live in writable strings
        // that outlast the call.
        std::string words[] = {"matteforger", "a.png", "-o", "b.png", "-r", rect};
        char* argv[] = {words[0].data(), words[1].data(), words[2].data(), words[3].data(), words[4].data(),
                        words[5].data(), nullptr};
        Settings s;
        bool done = false;
        // Capturing has to start before the call that prints. GetCapturedStderr then ends the
        // capture, so every round of the loop starts one and collects it exactly once.
        testing::internal::CaptureStderr();
        EXPECT_EQ(ParseOptions(6, argv, &s, &done), Outcome::badArguments);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("bad rectangle"), std::string::npos);
        // A refusal also sets done, which began as false here: the caller has to stop instead of
        // going on with half-read settings.
        EXPECT_TRUE(done);
    }
}

TEST(Outcomes, EachHasItsOwnExitCode)
{
    // A missing row would quietly report an internal error instead.
    std::set<int> codes;
    // Walks the enum by its numbers, which relies on written being the first value, cancelled the
    // last, and no gaps between them. An outcome added after cancelled would escape this loop.
    for (int o = static_cast<int>(Outcome::written); o <= static_cast<int>(Outcome::cancelled); ++o) {
        int rows = 0;
        // The comparison adds 1 for a match and 0 otherwise, so rows counts the table entries for
        // this outcome; a duplicate fails as surely as a missing one.
        for (const OutcomeRow& row : OutcomeTable()) rows += row.outcome == static_cast<Outcome>(o);
        EXPECT_EQ(rows, 1) << o;
        codes.insert(ExitCode(static_cast<Outcome>(o)));
    }
    // A set drops duplicates. With one row per outcome, equal sizes mean that no two outcomes
    // share an exit code and that the table has no rows outside the enum's range.
    EXPECT_EQ(codes.size(), OutcomeTable().size());
    EXPECT_EQ(ExitCode(Outcome::written), 0);
    // Shells report a process ended by a signal as 128 plus the signal number, and SIGINT is 2.
    EXPECT_EQ(ExitCode(Outcome::cancelled), 130);  // as a shell reports Ctrl+C
}

// The colour is packed as 0xRRGGBB. For texts that must be refused, rgb is not looked at; the test
// asks for a reason instead.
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
        // 0xDEAD matches no colour in the table, so a parser that reports success without storing
        // a result is noticed.
        std::uint32_t rgb = 0xDEAD;
        std::string why;
        EXPECT_EQ(ParseColour(c.text, &rgb, &why), c.ok) << c.text;
        if (c.ok) EXPECT_EQ(rgb, c.rgb) << c.text;
        else EXPECT_FALSE(why.empty()) << c.text;
    }
    // Pins the size of the name table: adding or removing a name means changing this number as
    // well.
    EXPECT_EQ(NamedColourCount(), 148u);
    // Leading zeros must be kept, since 0x0a0b0c has to give six digits and not five.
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

// The host scale has 32769 levels (0 to 32768) for 65536 file values, so converting there and back
// cannot restore every sample. MergeBack therefore compares the host's samples with the converted
// originals and rewrites only those that differ.
TEST(Merge16, UntouchedSamplesKeepTheirFileValueChangedOnesComeBack)
{
    static const HostScale16 scale;
    // The fixed seed gives the same sequence on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<std::uint16_t> file(70000), host(70000), want(70000);
    for (std::size_t i = 0; i < file.size(); ++i) {
        // The first 65536 samples go through every 16-bit value once; the remaining 4464 are
        // random repeats.
        file[i] = static_cast<std::uint16_t>(i < 65536 ? i : random());
        // Samples 0, 3, 6 and so on stand for those a plug-in changed. They get a random level
        // from 0 to 32768, hence the modulus 32769; the others get exactly what ToHost makes of
        // their file value.
        const bool touched = i % 3 == 0;
        host[i] = touched ? static_cast<std::uint16_t>(random() % 32769) : scale.ToHost(file[i]);
        // A touched sample set to what it already was is indistinguishable
        // from one left alone: it keeps its own value too.
        want[i] = touched && host[i] != scale.ToHost(file[i]) ? static_cast<std::uint16_t>(HostToFile16(host[i]))
                                                               : file[i];
    }
    // The file buffer is both the reference for what was sent and the place the result goes, which
    // is why want had to be computed before this call.
    scale.MergeBack(host.data(), file.data(), file.size());
    EXPECT_EQ(file, want);
    EXPECT_EQ(scale.ToFile(40000), 65535);  // past full scale counts as full
}

TEST(WinePrefix, OwnPrefixInTheCacheFolderNeverTheUsersWine)
{
    // A null pointer stands for an unset variable, as getenv would return it.
    struct Case {
        const char* xdg;
        const char* home;
        const char* want;
    };
    // An absolute XDG folder wins over the home folder and is enough without one. Otherwise .cache
    // under the home folder is used, which must be absolute as well: "home" gives no prefix.
    const Case cases[] = {
        {nullptr, "/home/ann", "/home/ann/.cache/matteforger/wine"},
        {"/var/cache/ann", "/home/ann", "/var/cache/ann/matteforger/wine"},
        {"", "/home/ann", "/home/ann/.cache/matteforger/wine"},
        {"relative/cache", "/home/ann", "/home/ann/.cache/matteforger/wine"},  // only absolute ones count
        {"/c", nullptr, "/c/matteforger/wine"},
        {nullptr, nullptr, ""},
        {nullptr, "home", ""},
    };
    // Streaming a null char pointer is undefined behaviour, so unset values are replaced by a text
    // in the failure message.
    for (const Case& c : cases)
        EXPECT_EQ(OwnWinePrefix(c.xdg, c.home).string(), c.want) << (c.xdg ? c.xdg : "(unset)") << " "
                                                                 << (c.home ? c.home : "(unset)");
}

TEST(WinePrefix, EnvironmentKeepsTheUsersChoicesDropsTmpdirAndAddsQuietDefaults)
{
    // WINEDEBUG is the user's and stays, TMPDIR is dropped, and the inherited prefix /old gives
    // way to the one passed in. Only the DLL overrides were not set, so the default for them is
    // added.
    const std::vector<std::string> own =
        WineEnvironment({"PATH=/usr/bin", "TMPDIR=/tmp/ann", "WINEPREFIX=/old", "WINEDEBUG=+seh"}, "/c/matteforger/wine");
    const std::vector<std::string> wantOwn = {"PATH=/usr/bin", "WINEDEBUG=+seh",
                                              "WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d",
                                              "WINEPREFIX=/c/matteforger/wine"};
    // Vectors compare element by element, so this also fixes the order: kept entries first, as
    // they came, then the added ones.
    EXPECT_EQ(own, wantOwn);
    // A prefix the user named stays; so do the user's overrides.
    // TMPDIR goes, even empty: Wine 10 aborts with it set.
    const std::vector<std::string> given = WineEnvironment({"WINEPREFIX=/mine", "TMPDIR=", "WINEDLLOVERRIDES=x=n"}, "");
    const std::vector<std::string> wantGiven = {"WINEPREFIX=/mine", "WINEDLLOVERRIDES=x=n", "WINEDEBUG=-all"};
    EXPECT_EQ(given, wantGiven);
}

TEST(WinePrefix, OnlyTrueCopiesBecomeLinks)
{
    namespace fs = std::filesystem;
    // The process id keeps test runs at the same time apart; the removal below clears what an
    // earlier run with the same id may have left.
    const fs::path root = fs::temp_directory_path() / ("mf-link-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path lib64 = root / "lib64", lib32 = root / "lib32", drive = root / "drive_c";
    for (const fs::path& f : {lib64, lib32, drive / "windows" / "system32" / "drivers", drive / "windows" / "syswow64"})
        fs::create_directories(f);
    // The stream is a temporary that closes at the end of the statement, so the bytes are in the
    // file before LinkCopiesOf compares it.
    auto write = [](const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; };
    write(lib64 / "kernel32.dll", "sixty-four");
    write(lib32 / "kernel32.dll", "thirty-two");
    write(lib64 / "mountmgr.sys", "driver");
    // This text and the changed copy below are both eight bytes long, so a comparison by size
    // alone would wrongly link them and lose the edit.
    write(lib64 / "edited.dll", "original");
    write(drive / "windows" / "system32" / "kernel32.dll", "sixty-four");
    write(drive / "windows" / "syswow64" / "kernel32.dll", "thirty-two");        // same name, the other source
    write(drive / "windows" / "system32" / "drivers" / "mountmgr.sys", "driver");  // in a subfolder
    write(drive / "windows" / "system32" / "edited.dll", "origina!");             // same size, other bytes
    write(drive / "windows" / "system32" / "own.dll", "sixty-four");              // no such name in a source
    // The result is the number of bytes whose copies were replaced: ten for each kernel32.dll and
    // six for mountmgr.sys. The two kernel32.dll sources have the same name and size, so only
    // their contents tell which one a copy belongs to.
    EXPECT_EQ(LinkCopiesOf(drive, {lib64, lib32}), 10u + 10u + 6u);
    struct Want {
        fs::path file;
        fs::path target;  // empty: stays a file of its own
    };
    const Want wants[] = {
        {drive / "windows" / "system32" / "kernel32.dll", lib64 / "kernel32.dll"},
        {drive / "windows" / "syswow64" / "kernel32.dll", lib32 / "kernel32.dll"},
        {drive / "windows" / "system32" / "drivers" / "mountmgr.sys", lib64 / "mountmgr.sys"},
        {drive / "windows" / "system32" / "edited.dll", ""},
        {drive / "windows" / "system32" / "own.dll", ""},
    };
    for (const Want& w : wants) {
        EXPECT_EQ(fs::is_symlink(w.file), !w.target.empty()) << w.file;
        if (!w.target.empty()) {
            // read_symlink returns the text stored in the link without resolving it, so the link
            // must hold the source path just as it was built from the folder passed in.
            EXPECT_EQ(fs::read_symlink(w.file), w.target) << w.file;
        }
    }
    EXPECT_EQ(LinkCopiesOf(drive, {lib64, lib32}), 0u);  // links are left alone
    fs::remove_all(root);
}

TEST(WorkerPark, IdleSecondsAndWhoMayShareAWorker)
{
    // 3600 is the largest value accepted. Anything above it, negative or followed by other
    // characters gives the default and is not clamped: 3601 becomes parkSeconds, not 3600. "0" is
    // a valid setting of its own.
    const std::pair<const char*, int> settings[] = {{nullptr, parkSeconds}, {"", parkSeconds}, {"0", 0},
                                                    {"3", 3},          {"3600", 3600},    {"3601", parkSeconds},
                                                    {"-1", parkSeconds}, {"2s", parkSeconds}, {"99999", parkSeconds}};
    for (const auto& [text, want] : settings) EXPECT_EQ(IdleSeconds(text), want) << (text ? text : "(unset)");

    // The park name is derived from the command and the environment, so only calls that would
    // start the same worker meet in one park. Shells set "_" to the command being run, and it
    // would needlessly keep calls apart if it counted.
    const std::string base = ParkName({"wine64", "worker", "plugin"}, {"A=1", "B=2", "_=/bin/x"});
    EXPECT_EQ(ParkName({"wine64", "worker", "plugin"}, {"B=2", "A=1", "_=/usr/bin/time"}), base);  // order, "_"
    EXPECT_NE(ParkName({"wine64", "worker", "plugin"}, {"A=1", "B=3"}), base);                     // environment
    EXPECT_NE(ParkName({"wine64", "worker", "other"}, {"A=1", "B=2"}), base);                      // plug-in
    // Here the same words are divided differently between command and environment. Joining both
    // lists without marking the boundary would give the two the same name.
    EXPECT_NE(ParkName({"wine64", "worker"}, {"plugin", "A=1", "B=2"}), base);                     // no running together
}

// Descriptors through a real park: what one call gives, the next takes, still
// connected; what nobody takes is closed on time and its folder removed.
TEST(WorkerPark, GivenTakenAndEndedOnTime)
{
    namespace fs = std::filesystem;
    const std::string name = "matteforger-park-test-" + std::to_string(::getpid());
    // The park's socket in a runtime folder of the test's own.
    const fs::path runtime = fs::temp_directory_path() / (name + "-runtime");
    fs::create_directories(runtime);
    // A runtime folder is meant to be accessible to its owner alone, and create_directories leaves
    // the mode to the umask.
    chmod(runtime.c_str(), 0700);
    // Set before the park is made, so that its socket goes into the test's folder and not into the
    // user's real runtime folder.
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // One second of idle time keeps the test short while leaving the first half time to give and
    // take.
    WorkerPark park(name, 1);
    // Plays a worker with two pipes. The park gets the end that writes to the worker and the end
    // that reads from it; the test keeps input[0] and output[1], the ends a real worker would
    // hold.
    auto give = [&park](int (&input)[2], int (&output)[2], const fs::path& folder) {
        EXPECT_EQ(pipe2(input, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(output, O_CLOEXEC), 0);
        fs::create_directories(folder);
        std::ofstream(folder / "shared") << "x";
        const int shared = open((folder / "shared").c_str(), O_RDWR | O_CLOEXEC);
        const bool given = park.Give({::getpid(), input[1], output[0], shared, folder.string()});
        // After Give the park must hold its own copies, so these are closed. The write end matters
        // most: as long as any copy of it stays open, the reader never sees the end of its input
        // and the poll further down would time out.
        close(input[1]);
        close(output[0]);
        close(shared);
        return given;
    };
    const fs::path root = fs::temp_directory_path() / name;
    int input[2], output[2];
    ParkedWorker none;
    EXPECT_FALSE(park.Take(&none));
    ASSERT_TRUE(give(input, output, root / "first"));
    ParkedWorker taken;
    ASSERT_TRUE(park.Take(&taken));
    EXPECT_EQ(taken.folder, (root / "first").string());
    EXPECT_EQ(write(taken.toWorker, "run", 3), 3);  // reaches what the "worker" reads
    // Four zero bytes with at most three read into them leave a terminator for the string
    // comparison.
    char got[4] = {};
    EXPECT_EQ(read(input[0], got, 3), 3);
    EXPECT_STREQ(got, "run");
    EXPECT_FALSE(park.Take(&none));  // given once, taken once
    for (int fd : {taken.toWorker, taken.fromWorker, taken.shared, input[0], output[1]}) close(fd);

    ASSERT_TRUE(give(input, output, root / "second"));
    pollfd end = {input[0], POLLIN, 0};
    // The idle time is one second and the limit five, which leaves room for a slow machine. poll
    // reports a hang-up even if only POLLIN was asked for, so closing the last write end is enough
    // to wake it.
    ASSERT_EQ(poll(&end, 1, 5000), 1);  // the "worker" reads the end of its input
    EXPECT_EQ(read(input[0], got, 1), 0);
    // This is checked right after the end of input was seen, without waiting. The park therefore
    // has to remove the folder before it closes the pipe; the other order would make this check a
    // race.
    EXPECT_FALSE(fs::exists(root / "second"));
    EXPECT_FALSE(park.Take(&none));
    close(input[0]);
    close(output[1]);
    // The first worker's folder is still there: once taken, it belongs to the taker and the park
    // no longer removes it.
    fs::remove_all(root);
    fs::remove_all(runtime);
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
    // The chunk name alone does not decide: an odd iCCP profile is benign, but a CRC error in the
    // same chunk is damage. Trouble inside text or colour-profile data leaves the pixels intact,
    // whereas messages about IDAT, IHDR or the palette do not.
    for (const auto& c : cases) EXPECT_EQ(IsPngDamage(c.message), c.damage) << c.message;
}

// Builds the first 33 bytes of a PNG: the signature, the length 13, "IHDR", the thirteen header
// bytes and a CRC left at zero. The check under test must therefore work from the fields without
// verifying the CRC.
std::vector<unsigned char> PngHead(std::uint32_t width, std::uint32_t height, int depth, int type)
{
    std::vector<unsigned char> h = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // PNG numbers are big-endian, so the top byte goes first: 30000 is written as 00 00 75 30.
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
    // Each row has one filter byte besides its pixels, so the rows take 30000 x 120001 =
    // 3600030000 bytes and least is 3488401, rounded down. The rows at that size and one byte
    // below it pin the exact limit. The 16-bit RGB case needs about 2.33 MB and is given 2 MB.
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

// ---- Outputs: save options, links, temporaries ------------------------------------

TEST(Outputs, SaveOptionsComeOffTheName)
{
    // Only a bracket group that ends the name counts as options. "[odd].png" keeps its brackets
    // because text follows them, and in "a[1]/out.tif[compression=lzw]" the first pair belongs to
    // the folder.
    const struct {
        const char *given, *name, *options;
    } cases[] = {
        {"out.jpg[Q=95]", "out.jpg", "Q=95"},
        {"out.png[compression=9,interlace]", "out.png", "compression=9,interlace"},
        {"out.png", "out.png", ""},
        {"[odd].png", "[odd].png", ""},
        {"out.png[]", "out.png", ""},
        {"a[1]/out.tif[compression=lzw]", "a[1]/out.tif", "compression=lzw"},
    };
    for (const auto& c : cases) {
        std::string name, options;
        SplitSaveOptions(c.given, &name, &options);
        EXPECT_EQ(name, c.name) << c.given;
        EXPECT_EQ(options, c.options) << c.given;
    }
}

// A fresh folder of its own for a test.
std::string Scratch()
{
    // An array and not a pointer to a literal, because mkdtemp writes the chosen letters over the
    // Xs.
    char name[] = "/tmp/mfunit-XXXXXX";
    return mkdtemp(name) ? name : "";
}

TEST(Outputs, LinksAreFollowedToTheirFile)
{
    namespace fs = std::filesystem;
    const std::string d = Scratch();
    std::ofstream(d + "/real.png") << "x";
    fs::create_directory(d + "/sub");
    // A relative link is resolved from the folder holding the link, not from the current one.
    // Following two.png leads to sub/up.png and from there, through "..", back to real.png: two
    // steps with different starting folders.
    fs::create_symlink("../real.png", d + "/sub/up.png");
    fs::create_symlink("sub/up.png", d + "/two.png");
    fs::create_symlink("missing.png", d + "/dangling.png");
    // The two links point at each other, so following them ends only if the steps are limited or
    // remembered.
    fs::create_symlink("loop-b.png", d + "/loop-a.png");
    fs::create_symlink("loop-a.png", d + "/loop-b.png");
    std::string target, why;
    ASSERT_TRUE(FollowLinks(d + "/two.png", &target, &why)) << why;
    EXPECT_EQ(fs::canonical(target), fs::canonical(d + "/real.png"));
    // A name that does not exist yet is a normal new output and comes back unchanged. A link to a
    // missing file is refused instead, as the next check shows.
    ASSERT_TRUE(FollowLinks(d + "/new.png", &target, &why));
    EXPECT_EQ(target, d + "/new.png");
    EXPECT_FALSE(FollowLinks(d + "/dangling.png", &target, &why));
    EXPECT_NE(why.find("leads nowhere"), std::string::npos) << why;
    EXPECT_FALSE(FollowLinks(d + "/loop-a.png", &target, &why));
    // A read-only file and a folder are refused; a writable or missing one is not.
    chmod((d + "/real.png").c_str(), 0444);
    EXPECT_NE(ReplaceRefusal(d + "/real.png").find("read-only"), std::string::npos);
    EXPECT_EQ(ReplaceRefusal(d + "/sub"), "it is a folder");
    EXPECT_EQ(ReplaceRefusal(d + "/new.png"), "");
    // Only the mode changes between this and the refusal above, so the write permission alone
    // makes the difference.
    chmod((d + "/real.png").c_str(), 0600);
    EXPECT_EQ(ReplaceRefusal(d + "/real.png"), "");
    fs::remove_all(d);
}

TEST(Outputs, TemporaryNamesNameTheirOwnerAndOnlyTheirs)
{
    const std::string tag = HostTag();
    EXPECT_EQ(tag.size(), 8u);
    // The tag must be the same on every call, or a process could not recognise its own
    // temporaries.
    EXPECT_EQ(tag, HostTag());
    const std::string name = TempName(tag, 4242, 7, "png");
    EXPECT_EQ(name, ".matteforger-" + tag + "-4242-7.png");
    EXPECT_EQ(TempOwner(name, tag), 4242);
    EXPECT_EQ(TempOwner(TempName(tag, 1, 0, ""), tag), 1);
    // Every name here is malformed or belongs to another host: a part is missing, a number is not
    // made of digits, or the process id is 0 or negative. Those ids must not get through, since
    // kill takes 0 and -1 to mean groups of processes. The last entry picks a tag that is sure to
    // differ from this host's.
    for (const std::string& other : std::vector<std::string>{".matteforger-" + tag + "-4242.png", ".matteforger-" + tag + "--1-0.png",
                                     ".matteforger-" + tag + "-0-0.png", ".matteforger-" + tag + "-12x-0.png",
                                     ".matteforger-" + tag + "-12-x.png", std::string(".matteforger-4242-0-out.png"),
                                     std::string("out.png"), TempName(tag == "00000000" ? "11111111" : "00000000", 5, 0, "png")})
        EXPECT_EQ(TempOwner(other, tag), -1) << other;
}

TEST(Outputs, OnlyTemporariesOfGoneProcessesAreSwept)
{
    const std::string d = Scratch(), tag = HostTag();
    const pid_t child = fork();
    // _exit skips the exit handlers and the buffered output inherited from the test program, which
    // would otherwise run or be written twice.
    if (child == 0) _exit(0);
    // An ended child keeps its id until it is waited for, so without this it would still look
    // alive and its file would not be swept.
    waitpid(child, nullptr, 0);  // its id now names nobody
    // All three names are well formed. The last has the dead child's id but another host's tag: an
    // id says nothing about processes on a different machine, so that file has to stay.
    const std::string gone = TempName(tag, child, 0, "png"), mine = TempName(tag, getpid(), 0, "png"),
                      elsewhere = TempName(tag == "00000000" ? "11111111" : "00000000", child, 0, "png");
    for (const std::string& n : {gone, mine, elsewhere, std::string("out.png")}) std::ofstream(d + "/" + n) << "x";
    EXPECT_EQ(SweepTemporaries(d, tag), 1);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(d)) left.push_back(e.path().filename().string());
    // Directory order is unspecified, and the order of the names depends on the tag and ids, so
    // both lists are sorted before comparing.
    std::sort(left.begin(), left.end());
    std::vector<std::string> want = {mine, elsewhere, "out.png"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(left, want);
    std::filesystem::remove_all(d);
}

TEST(Outputs, AReplacedFilesModeIsKept)
{
    const std::string d = Scratch();
    std::ofstream(d + "/old") << "x";
    std::ofstream(d + "/new") << "y";
    // 0640 differs from what a new file gets under the common umask 022, which is 0644, so the
    // check cannot pass by chance there.
    chmod((d + "/old").c_str(), 0640);
    struct stat old;
    ASSERT_EQ(stat((d + "/old").c_str(), &old), 0);
    KeepModeAndOwner(old, d + "/new");
    struct stat now;
    ASSERT_EQ(stat((d + "/new").c_str(), &now), 0);
    // The mask removes the file-type bits from st_mode and keeps the permissions with the setuid,
    // setgid and sticky bits.
    EXPECT_EQ(now.st_mode & 07777, 0640u);
    EXPECT_EQ(now.st_uid, old.st_uid);
    std::filesystem::remove_all(d);
}

// ---- The batch's share of memory -------------------------------------------------------

TEST(MemoryShare, ReadAsAShareOrASize)
{
    const std::uint64_t machine = std::uint64_t{16} << 30;
    // Percentages count from the 16 GiB machine and round down, so 1% is 171798691 bytes. The
    // suffixes are powers of 1024 and k may be lower case. Fractions, signs, an unknown suffix and
    // a share of zero or above 100% are refused.
    const struct {
        const char* text;
        bool ok;
        std::uint64_t bytes;
    } cases[] = {
        {"50%", true, machine / 2}, {"100%", true, machine}, {"1%", true, machine / 100},
        {"512M", true, 512u << 20},        {"2G", true, std::uint64_t{2} << 30}, {"64k", true, 64u << 10},
        {"1000000", true, 1000000},        {"0%", false, 0},  {"101%", false, 0}, {"0", false, 0},
        {"", false, 0},                    {"%", false, 0},   {"-5M", false, 0},  {"1.5G", false, 0},
        {"12T", false, 0},                 {"M", false, 0},
    };
    for (const auto& c : cases) {
        std::uint64_t bytes = 0;
        EXPECT_EQ(ReadMemoryShare(c.text, machine, &bytes), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        }
    }
    EXPECT_GT(MachineMemory(), 0u);
    // Half the machine, unless the folder has less room.
    EXPECT_EQ(DefaultMemoryShare(machine, std::uint64_t{100} << 30), machine / 2);
    // Half of 16 GiB would be 8 GiB, but the folder has room for only 3, so the smaller amount
    // wins. A room of 0, as in the next check, does not lead to a share of 0 but to half the
    // machine.
    EXPECT_EQ(DefaultMemoryShare(machine, std::uint64_t{3} << 30), std::uint64_t{3} << 30);
    EXPECT_EQ(DefaultMemoryShare(machine, 0), machine / 2);
}

TEST(MemoryShare, TakersWaitForWhatIsGivenAndNeverExceedIt)
{
    MemoryShare share(100);
    const std::atomic<bool> never{false};
    // More than the whole share could never be granted, so this returns at once instead of waiting
    // for ever.
    EXPECT_EQ(share.Take(101, never), MemoryShare::Taken::tooLarge);
    EXPECT_TRUE(share.TryTake(60));
    // 60 are already held and 60 + 41 = 101, one too many. TryTake reports that without waiting
    // and takes nothing.
    EXPECT_FALSE(share.TryTake(41));
    // Eight threads each taking 30 a thousand times: never more than 100 held.
    std::atomic<std::uint64_t> inUse{60}, most{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                ASSERT_EQ(share.Take(30, never), MemoryShare::Taken::yes);
                // Each thread adds its 30 only after Take and subtracts them before Give, so its
                // part is counted only while it really holds it.
                const std::uint64_t now = inUse += 30;
                // Raises the maximum without a lock. A failed exchange loads the current value
                // into seen, and the loop ends once this thread has stored its value or another
                // has stored one at least as large.
                for (std::uint64_t seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
                }
                inUse -= 30;
                share.Give(30);
            }
        });
    share.Give(60);
    inUse -= 60;
    for (std::thread& t : threads) t.join();
    EXPECT_LE(most.load(), 100u);
    // After all threads are joined, nothing may be left over: every Take was matched by a Give of
    // the same size.
    EXPECT_EQ(share.Held(), 0u);
    // A waiter stops when cancelled.
    EXPECT_TRUE(share.TryTake(100));
    // The whole share is held and nobody will give any back, so Take can return only because the
    // flag is set. It is set before the call, which means that Take must look at it before or
    // while waiting.
    const std::atomic<bool> cancelled{true};
    EXPECT_EQ(share.Take(1, cancelled), MemoryShare::Taken::cancelled);
}

}  // namespace
