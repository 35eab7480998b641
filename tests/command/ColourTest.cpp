// Colours as a user writes them: hex, short hex, rgb() and names, opaque only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "command/Colour.h"

using namespace matteforger;

namespace {

// Tables of colour texts go through ParseColour, which either gives a 0xRRGGBB number or refuses
// with a reason. Accepted spellings are checked for their exact value, refused ones for part of
// their message and for leaving the caller's number alone. ColourNames supplies the list for the
// last test, which looks up each name through the same parser. In a row, rgb has meaning just
// where ok is true.
struct ColourCase {
    const char* text;
    bool ok;
    std::uint32_t rgb;
};

TEST(Colours, HexShortHexAndNames)
{
    // A short form doubles each digit, so #f80 is ff, 88, 00. Letter case doesn't matter, for
    // digits or names, but the # does: ff8800 without it is refused. Five and seven digits fit
    // none of the accepted lengths.
    const ColourCase cases[] = {
        {"#ff8800", true, 0xFF8800}, {"#FF8800", true, 0xFF8800}, {"#f80", true, 0xFF8800},
        {"#000", true, 0x000000},    {"navy", true, 0x000080},    {"Navy", true, 0x000080},
        {"gray", true, 0x808080},    {"grey", true, 0x808080},    {"rebeccapurple", true, 0x663399},
        {"aliceblue", true, 0xF0F8FF}, {"yellowgreen", true, 0x9ACD32}, {"ff8800", false, 0},
        {"#ff880", false, 0},        {"#gg0000", false, 0},       {"", false, 0},
        {"#", false, 0},             {"notacolour", false, 0},    {"#ff88001", false, 0},
    };
    for (const ColourCase& c : cases) {
        // Starting from a value no row expects keeps a parser that returns true without writing
        // from passing, even for black.
        std::uint32_t rgb = 0xDEAD;
        std::string why;
        EXPECT_EQ(ParseColour(c.text, &rgb, &why), c.ok) << c.text;
        if (c.ok) EXPECT_EQ(rgb, c.rgb) << c.text;
        else EXPECT_FALSE(why.empty()) << c.text;
    }
    // Both spellings, gray and grey, are names of their own in this count.
    EXPECT_EQ(ColourNames().size(), 148u);
    EXPECT_EQ(HexColour(0x0a0b0c), "#0a0b0c");
}

TEST(Colours, CssFunctionsAndOpaqueAlphas)
{
    // Fractions round to the nearest whole number, halves up: 10% of 255 is 25.5 and gives 26,
    // 0x1A, while 0.4 gives 0. An alpha is accepted after a comma or a slash, as 1 or 100%, and
    // then dropped; in hex it is the last pair or, in the short form, the last digit.
    const ColourCase cases[] = {
        {"rgb(255, 128, 0)", true, 0xFF8000},
        {"rgb(255,128,0)", true, 0xFF8000},
        {"RGB( 255 , 128 , 0 )", true, 0xFF8000},
        {"rgb(255 128 0)", true, 0xFF8000},
        {"rgb(100% 50% 0%)", true, 0xFF8000},  // 50% of 255 is 127.5, rounded up
        {"rgb(100%, 0%, 20%)", true, 0xFF0033},
        {"rgb(127.5 0 0.4)", true, 0x800000},
        {"rgb(10% 0 255)", true, 0x1A00FF},  // the two kinds mixed
        {"rgba(1, 2, 3, 1)", true, 0x010203},
        {"rgba(1, 2, 3, 1.0)", true, 0x010203},
        {"rgb(1, 2, 3, 100%)", true, 0x010203},
        {"rgb(1 2 3 / 1)", true, 0x010203},
        {"rgba(1 2 3/100%)", true, 0x010203},
        {"#ff8800ff", true, 0xFF8800},
        {"#F80F", true, 0xFF8800},
    };
    for (const ColourCase& c : cases) {
        std::uint32_t rgb = 0xDEAD;
        std::string why;
        EXPECT_TRUE(ParseColour(c.text, &rgb, &why)) << c.text << ": " << why;
        EXPECT_EQ(rgb, c.rgb) << c.text;
    }
}

TEST(Colours, RefusalsSayWhy)
{
    // Components are counted before they are read, so rgb(1, 2) is refused for its count. An empty
    // place between commas still counts as one, which is why rgb(0, , 0) complains about green and
    // not about two components. Four values parted by spaces are four components, since in that
    // form the alpha needs a slash.
    const struct {
        const char* text;
        const char* why;  // part of the message
    } cases[] = {
        {"transparent", "'transparent' has no colour to fill with, and the filter's colours are opaque"},
        {"Transparent", "the filter's colours are opaque"},
        {"rgba(255, 0, 0, 0.5)", "alpha 0.5 is not fully opaque, and the filter's colours are opaque"},
        {"rgb(1 2 3 / 99%)", "alpha 99% is not fully opaque"},
        {"rgba(1, 2, 3, 0)", "alpha 0 is not fully opaque"},
        {"rgb(1 2 3 / x)", "alpha 'x' is not a number from 0 to 1 or a percentage"},
        {"#ff880080",
         "its alpha is not fully opaque, and the filter's colours are opaque: use #rrggbb or #rgb, or "
         "end in ff"},
        {"#f808", "or end in f"},
        {"rgb(256, 0, 0)", "red 256 is past 255"},
        {"rgb(0 101% 0)", "green 101% is past 100%"},
        {"rgb(0, 0, -1)", "blue '-1' is not a number from 0 to 255 or a percentage"},
        {"rgb(0, 0, 1e2)", "blue '1e2' is not a number"},
        {"rgb(0, , 0)", "green '' is not a number"},
        {"rgb(1, 2)", "'rgb(1, 2)' has 2 components: rgb() takes red, green and blue"},
        {"rgb(1 2 3 4)", "has 4 components"},
        {"rgb()", "has 0 components"},
        {"rgb(1, 2, 3, 1, 1)", "has 5 components"},
        {"rgb(1, 2, 3 / 1)", "after a comma or after a slash, not both"},
        {"rgb(1, 2, 3", "'rgb(1, 2, 3' lacks its closing ')'"},
        {"hsl(0 0% 0%)", "hsl() is not read; use #rrggbb, #rgb, rgb(r, g, b) or a CSS colour name"},
        {"#ff8800f", "has 7 hex digits: use #rrggbb or #rgb"},
        {"#gg0000", "has a character that is no hex digit"},
        {"reddish", "'reddish' is not a colour: use #rrggbb, #rgb, rgb(r, g, b) or a CSS colour name"},
    };
    for (const auto& c : cases) {
        std::uint32_t rgb = 0xDEAD;
        std::string why;
        EXPECT_FALSE(ParseColour(c.text, &rgb, &why)) << c.text;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.text << ": " << why;
        // A refusal must leave the caller's colour as it was, so a default set beforehand survives
        // bad input.
        EXPECT_EQ(rgb, 0xDEADu) << c.text;
    }
}

TEST(Colours, EveryNameIsFoundAndTheTableIsSorted)
{
    // Binary search finds a name only if the table is in order: a name
    // missed here means a misplaced row.
    const std::vector<std::string> names = ColourNames();
    // The order is that of std::string, byte by byte, so a capital letter in the table would sort
    // before the small ones.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    for (const std::string& n : names) {
        // Left unset because the lookup alone is tested here; the values of a few names are
        // checked in the first test.
        std::uint32_t rgb;
        std::string why;
        EXPECT_TRUE(ParseColour(n, &rgb, &why)) << n;
    }
}

}  // namespace
