// The command line as read, for the ways a user may write it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command/Options.h"
#include "command/Outcome.h"

using namespace matteforger;

namespace {

// Feeds whole command lines to ParseOptions and checks the Settings it fills in. Each table row
// holds the words after the program's name and a check to run on the result. A parse that may go
// on returns nullopt, while a refusal returns an exit code and prints its reason on stderr. The
// rows pin down equal spellings, the defaults, and which of two repeated options counts.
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
             // In -qj3 the q takes no value, so reading goes on to j, which takes the rest of the
             // word, 3.
             EXPECT_TRUE(s.quiet);
             EXPECT_EQ(s.jobs, 3);
         }},
        {"LastOneWins", {"-j2", "-j", "5", "-f", "red", "--foreground=#f80", "a.png", "-o", "b.png"},
         [](const Settings& s) {
             EXPECT_EQ(s.jobs, 5);
             // Each digit of the short form is doubled, so f, 8, 0 become FF, 88, 00; being later,
             // it replaces the red given by -f.
             EXPECT_EQ(s.foreground, 0xFF8800u);
         }},
        {"DashesEndOptions", {"-o", "b.png", "--", "-j9.png"}, [](const Settings& s) {
             // After -- a word that looks like an option is an input, so jobs keeps its default 0
             // and does not become 9.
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
        {"InPlaceAndShare", {"a.png", "-o", "a.png", "--in-place", "--memory-share=3G"}, [](const Settings& s) {
             EXPECT_TRUE(s.inPlace);
             // 3G is 3 * 2^30 = 3221225472, which does not fit a 32-bit int, hence the 64-bit type
             // before the shift.
             EXPECT_EQ(s.memoryShare, std::uint64_t{3} << 30);
         }},
        {"Defaults", {"a.png", "-o", "b.png"}, [](const Settings& s) {
             EXPECT_FALSE(s.inPlace);
             EXPECT_EQ(s.memoryShare, 0u);
             EXPECT_EQ(s.jobs, 0);
             // -1 differs from the 0 that --no-progress sets, so "not said" can be told from
             // "off".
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
        // Pointers are taken only once words is complete: a later insert could move the strings
        // and leave argv pointing at freed memory.
        for (std::string& w : words) argv.push_back(w.data());
        // As in main, argv ends in a null pointer that argc does not count.
        argv.push_back(nullptr);
        Settings s;
        EXPECT_EQ(ParseOptions(static_cast<int>(words.size()), argv.data(), &s), std::nullopt);
        c.check(s);
    }
}

TEST(Options, APatternTakesAnyNumberOfInputsAndCssColoursAreRead)
{
    std::string words[] = {"matteforger", "-o", "%s-m.png", "a.png", "b.png", "-f", "rgb(0 0 100%)"};
    char* argv[] = {words[0].data(), words[1].data(), words[2].data(), words[3].data(),
                    words[4].data(), words[5].data(), words[6].data(), nullptr};
    Settings s;
    EXPECT_EQ(ParseOptions(7, argv, &s), std::nullopt);
    EXPECT_EQ(s.inputs, (std::vector<std::string>{"a.png", "b.png"}));
    EXPECT_EQ(s.output, "%s-m.png");
    // The space-separated form mixes numbers and percentages: 100% of blue is 255, giving
    // 0x0000FF.
    EXPECT_EQ(s.foreground, 0x0000FFu);
}

TEST(Options, RectanglesOutsideTheHostsRangeAreRefused)
{
    // In turn: a number short, one too many, an empty field, zero width, a width one past 32767, a
    // negative left edge, and a trailing space after an otherwise good rectangle.
    for (const char* rect : {"1,2,3", "1,2,3,4,5", "1,,3,4", "1,2,0,4", "0,0,32768,1", "-1,0,5,5", "1,2,3,4 "}) {
        SCOPED_TRACE(rect);
        std::string words[] = {"matteforger", "a.png", "-o", "b.png", "-r", rect};
        char* argv[] = {words[0].data(), words[1].data(), words[2].data(), words[3].data(), words[4].data(),
                        words[5].data(), nullptr};
        Settings s;
        // Each capture must be ended by GetCapturedStderr before the next turn starts one, since
        // gtest allows a single stderr capture at a time.
        testing::internal::CaptureStderr();
        EXPECT_EQ(ParseOptions(6, argv, &s), ExitCode(Outcome::badArguments));
        EXPECT_NE(testing::internal::GetCapturedStderr().find("bad rectangle"), std::string::npos);
    }
}

}  // namespace
