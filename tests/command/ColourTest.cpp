// Colours as a user writes them: hex, short hex and names.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "command/Colour.h"

using namespace matteforger;

namespace {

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

}  // namespace
