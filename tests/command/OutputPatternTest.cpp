// -o patterns: each input's output name, and the patterns and input lists
// refused before any work.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command/OutputPattern.h"

using namespace matteforger;

namespace {

using Names = std::vector<std::string>;

// Checks how an -o pattern turns a list of inputs into a list of output names. IsOutputPattern
// only asks whether the text is to be read as a pattern; ExpandOutputPattern then either gives one
// name per input, in order, or fails with a reason. Names are worked out from the text alone, so
// the inputs here need not exist.
TEST(OutputPattern, WhatMakesOne)
{
    EXPECT_TRUE(IsOutputPattern("%s.png"));
    EXPECT_TRUE(IsOutputPattern("100%.png"));  // refused later: a literal percent is %%
    EXPECT_FALSE(IsOutputPattern("out.png"));
    EXPECT_FALSE(IsOutputPattern("-"));
}

// A leading dot does not start a suffix, so .hidden keeps its whole name. Numbers are as wide as
// the last one: ten inputs run from 01 to 10, a single input gets plain 1. An input with no folder
// has "." for %d, and for /c.png the pattern %d/%s.jpg must give /c.jpg, not //c.jpg.
TEST(OutputPattern, NamesFromEachInput)
{
    const struct {
        const char* label;
        Names inputs;
        const char* pattern;
        Names want;
    } cases[] = {
        {"name without its suffix", {"a.png", "dir/b.tif"}, "%s-mask.webp", {"a-mask.webp", "b-mask.webp"}},
        {"only the last suffix goes",
         {"x.tar.png", ".hidden", "noext"},
         "%s.png",
         {"x.tar.png", ".hidden.png", "noext.png"}},
        {"folder as given", {"a/b/c.png", "d.png"}, "%d/m-%s.png", {"a/b/m-c.png", "./m-d.png"}},
        {"the root folder once", {"/c.png"}, "%d/%s.jpg", {"/c.jpg"}},
        {"numbers padded to the last",
         {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"},
         "%n.png",
         {"01.png", "02.png", "03.png", "04.png", "05.png", "06.png", "07.png", "08.png", "09.png", "10.png"}},
        {"one input, no padding", {"x.png"}, "out%n.png", {"out1.png"}},
        {"a literal percent", {"a.png"}, "%s-100%%.png", {"a-100%.png"}},
        {"standard input by number", {"-"}, "stdin-%n.png", {"stdin-1.png"}},
        {"a percent in an input stays", {"50%.png"}, "%s_m.png", {"50%_m.png"}},
        // a/../y and b/../y may be two folders (a link on the way): the
        // caller compares the files the names lead to.
        {"'..' left to the caller", {"a/x.png", "b/x.png"}, "%d/../%s.png", {"a/../x.png", "b/../x.png"}},
        {"several of each", {"p/q.png"}, "%d/%s/%s%n%%.png", {"p/q/q1%.png"}},
    };
    for (const auto& c : cases) {
        Names names;
        std::string why;
        // The reason is printed with a failure, as a refusal here would otherwise not show which
        // rule it met.
        EXPECT_TRUE(ExpandOutputPattern(c.inputs, c.pattern, &names, &why)) << c.label << ": " << why;
        EXPECT_EQ(names, c.want) << c.label;
    }
}

// Two names clash when they lead to the same place, not just when their text is equal. From
// a/x.png and a//x.tif, %d/%s.png makes a/x.png and a//x.png; these differ as strings but must be
// refused, and the message shows the second as it was written. A pattern without a directive that
// varies, such as %%.png, gives every input the same name and so fails with two inputs.
TEST(OutputPattern, RefusedWithTheReason)
{
    const struct {
        const char* label;
        Names inputs;
        const char* pattern;
        // A part of the message that must appear; the full text may say more.
        const char* why;
    } cases[] = {
        {"unknown directive",
         {"a.png"},
         "%s-%x.png",
         "the pattern has %x, which it does not know; it takes %s (the input's name), %d (its folder), %n (its "
         "number) and %% (a percent sign)"},
        {"a single percent", {"a.png"}, "100%.png", "the pattern has %., which it does not know"},
        {"a lone percent at the end", {"a.png"}, "a.png%", "the pattern ends in a lone %"},
        {"two inputs, one name",
         {"a/x.png", "b/x.png", "c.png"},
         "out/%s.png",
         "a/x.png and b/x.png would both be written to out/x.png"},
        {"one name without a directive for it",
         {"a.png", "b.png"},
         "%%.png",
         "a.png and b.png would both be written to %.png"},
        {"a doubled slash compared away",
         {"a/x.png", "a//x.tif"},
         "%d/%s.png",
         "a/x.png and a//x.tif would both be written to a//x.png"},
        {"and a dot",
         {"y/x.png", "y/./x.tif"},
         "%d/%s.png",
         "y/x.png and y/./x.tif would both be written to y/./x.png"},
        {"standard input has no name",
         {"a.png", "-"},
         "%s.png",
         "standard input has no name for %s: use %n (its number) in the pattern, or -o FILE"},
        {"nor a folder", {"-"}, "%d/%n.png", "standard input has no folder for %d"},
        {"a folder for %s", {"pics/"}, "%s.png", "pics/ has no file name for %s"},
    };
    for (const auto& c : cases) {
        Names names;
        std::string why;
        EXPECT_FALSE(ExpandOutputPattern(c.inputs, c.pattern, &names, &why)) << c.label;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.label << ": " << why;
    }
}

}  // namespace
