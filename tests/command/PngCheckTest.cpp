// The strict PNG pass's rules: which libpng messages mean damage, and
// headers that promise more than their file can hold.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "command/PngCheck.h"

using namespace matteforger;

namespace {

// Tries two rules that need no decoding of pixels. IsPngDamage sorts libpng's messages by their
// text: a CRC error is damage in any chunk, other complaints about iCCP, sRGB or text chunks are
// not, and messages naming a critical chunk, no known chunk or nothing at all are. PngCannotHold
// compares the size a raw header promises with the file's size.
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

// Builds the first 33 bytes of a PNG: the signature, then a whole IHDR chunk. Compression, filter
// and interlace are 0, and so are the four CRC bytes, so the rule under test must not depend on a
// matching CRC.
std::vector<unsigned char> PngHead(std::uint32_t width, std::uint32_t height, int depth, int type)
{
    std::vector<unsigned char> h = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // PNG stores numbers with the high byte first: 30000 is 0x7530 and goes in as 00 00 75 30.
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
    // Each row has one filter byte besides its pixels, so rows is 30000 * 120001 = 3600030000 and
    // least is 3488401; one byte less is refused. The 16-bit RGB picture needs about 2.33 million
    // bytes, more than its 2000000.
    const struct {
        const char* label;
        std::vector<unsigned char> head;
        std::uint64_t fileSize;
        // True only when the header proves the file too small. A head too short to read, or a
        // colour type with no known row size, gives false.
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
