// The length-prefixed text routines behind the host-version message.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "ui/PascalText.h"

namespace {

// A zero-filled text holding `s`.
struct Text {
    // Zero-filled so that a test which writes nothing itself starts from the empty text: length
    // byte 0, characters from index 1.
    Str255 bytes = {};
    Text() = default;
    explicit Text(const std::string& s)
    {
        // Holds at most 255 characters: a 256th would wrap the length byte to 0 and run the copy
        // past the array.
        bytes[0] = static_cast<unsigned char>(s.size());
        std::memcpy(bytes + 1, s.data(), s.size());
    }
    std::string str() const { return std::string(reinterpret_cast<const char*>(bytes + 1), bytes[0]); }
    // A 255-character text has no byte left for a NUL: its index would be 256, outside the array,
    // so the length test comes first and the answer is false.
    bool NulAfterLast() const { return bytes[0] < 255 && bytes[bytes[0] + 1] == 0; }
};

// Views a plain C string as a source without a length byte, so its first character is at index 0,
// not 1 as in a Str255.
const unsigned char* Chars(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

// The texts may hold 254 characters, one less than the length byte allows, which leaves index 255
// for the NUL. So 10 characters onto 250 keep 254 - 250 = 4, and a text that arrives with 255 is
// cut even when the count is 0.
TEST(AppendTextRange, CountsIndexesAndTheCap)
{
    const std::string ys(255, 'y');
    struct Case {
        const char* label;
        std::string dest;
        const char* source;
        int first, count;
        std::string want;
    } cases[] = {
        {"NUL-terminated source from index 0", "ab", "cde", 0, 3, "abcde"},
        {"part of a source", "", "abcdef", 2, 3, "cde"},
        {"zero count", "ab", "cde", 0, 0, "ab"},
        {"negative count", "ab", "cde", 0, -5, "ab"},
        {"10 onto 250 keeps the first four", std::string(250, 'x'), "0123456789", 0, 10, std::string(250, 'x') + "0123"},
        {"onto 254 nothing fits", std::string(254, 'x'), "0123456789", 0, 10, std::string(254, 'x')},
        {"one onto 253 fits", std::string(253, 'x'), "0123456789", 0, 10, std::string(253, 'x') + "0"},
        {"255 arriving leaves 254, even with nothing to add", std::string(255, 'x'), "", 0, 0, std::string(254, 'x')},
        {"a full 255 from an empty text ends at 254", "", ys.c_str(), 0, 255, std::string(254, 'y')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Text dest(c.dest);
        // The text is zero-filled, so a missing NUL would go unnoticed without this mark. A
        // 255-character text has no such byte and its own last character, at index 255, plays the
        // part.
        if (c.dest.size() < 255) dest.bytes[c.dest.size() + 1] = 0x7F;  // must be overwritten by the NUL
        unsigned char* back = AppendTextRange(dest.bytes, Chars(c.source), static_cast<std::int16_t>(c.first),
                                              static_cast<std::int16_t>(c.count));
        EXPECT_EQ(back, dest.bytes);
        EXPECT_EQ(dest.str(), c.want);
        if (c.want.size() < 255) {
            EXPECT_EQ(dest.bytes[c.want.size() + 1], 0);
        }
    }
}

TEST(AppendTextRange, Str255SourceFromIndexOne)
{
    Text source("hello");
    Text dest("say ");
    // Index 1 steps over the length byte, and that byte, 5, is the count. From index 0 the call
    // would take the length as a character and lose the final "o".
    AppendTextRange(dest.bytes, source.bytes, 1, source.bytes[0]);
    EXPECT_EQ(dest.str(), "say hello");
    EXPECT_TRUE(dest.NulAfterLast());
}

TEST(FormatDecimalInteger, Values)
{
    struct Case {
        std::int32_t value;
        const char* text;
    } cases[] = {
        {0, "0"},           {7, "7"},
        {-7, "-7"},         {10, "10"},
        {123456, "123456"}, {-1000, "-1000"},
        {2147483647, "2147483647"},
        {std::numeric_limits<std::int32_t>::min(), "-2147483648"},
    };
    for (const Case& c : cases) {
        // Longer than the longest result, the 11 characters of -2147483648, so the byte after each
        // number is a "z" until the routine writes its NUL there.
        Text text(std::string(40, 'z'));  // earlier contents are replaced
        FormatDecimalInteger(c.value, text.bytes);
        EXPECT_EQ(text.str(), c.text);
        EXPECT_TRUE(text.NulAfterLast()) << c.text;
    }
}

// Half a unit of the last decimal is added before the digits are cut: 0.96 + 0.05 = 1.01 gives
// 1.0, and 0.04 + 0.05 = 0.09 gives 0.0. The decimals are an upper bound, since 1.0 with 3 gives
// 1.0 and 1.0001 with 3 gives 1.00. Minus zero has no sign.
TEST(FormatDecimal, WorkedExamples)
{
    struct Case {
        double value;
        int decimals;
        const char* text;
    } cases[] = {
        {3.0, 1, "3.0"},   {2.5, 1, "2.5"},      {1.0, 3, "1.0"},    {0.96, 1, "1.0"},
        {99.99, 1, "100.0"}, {0.125, 2, "0.13"}, {1.501, 2, "1.5"},  {1.0001, 3, "1.00"},
        {-2.5, 1, "-2.5"}, {-0.5, 1, "-0.5"},
        // A few more of the same rules.
        {0.0, 1, "0.0"},   {-0.0, 1, "0.0"},     {0.05, 1, "0.1"},
        {0.04, 1, "0.0"},  {-99.95, 1, "-100.0"}, {7.25, 4, "7.25"}, {1.1, 2, "1.1"},
    };
    for (const Case& c : cases) {
        Text text;
        FormatDecimal(text.bytes, c.value, static_cast<std::int16_t>(c.decimals));
        EXPECT_EQ(text.str(), c.text) << c.value << " with " << c.decimals;
        EXPECT_TRUE(text.NulAfterLast());
    }
}

TEST(FormatDecimal, DigitsAreCutFromTheRoundedSumNotRoundedAgain)
{
    // 2.25 + 0.05 is just below 2.3 in binary, and 12.34's second decimal
    // sits just below 4: the cut digits show it.
    struct Case {
        double value;
        int decimals;
        const char* text;
    } cases[] = {{2.25, 1, "2.2"}, {12.34, 2, "12.33"}, {0.75, 1, "0.8"}};
    // A second rounding would turn the first two into 2.3 and 12.34, so those friendlier texts
    // would mean the rule has changed. 0.75 + 0.05 reaches 0.8 and shows the ordinary case.
    for (const Case& c : cases) {
        Text text;
        FormatDecimal(text.bytes, c.value, static_cast<std::int16_t>(c.decimals));
        EXPECT_EQ(text.str(), c.text) << c.value;
    }
}

// The value counted in units of its last decimal must stay below 2^32. With one decimal,
// 429496729.6 is 4294967296 units and is refused, while 429496729.5 is 4294967295 and still fits.
TEST(FormatDecimal, OutsideWhatTheDigitsCanHoldWritesNothing)
{
    struct Case {
        const char* label;
        double value;
        int decimals;
    } cases[] = {
        {"NaN", std::numeric_limits<double>::quiet_NaN(), 1},
        {"infinity", std::numeric_limits<double>::infinity(), 1},
        {"minus infinity", -std::numeric_limits<double>::infinity(), 1},
        {"2^32 units of the last decimal", 429496729.6, 1},
        {"far too large", 1e300, 2},
    };
    for (const Case& c : cases) {
        // Starts with old contents to show that a refused value empties the text and does not
        // leave the former one standing.
        Text text("old");
        FormatDecimal(text.bytes, c.value, static_cast<std::int16_t>(c.decimals));
        EXPECT_EQ(text.str(), "") << c.label;
    }
    // Just under the limit still formats.
    Text text;
    FormatDecimal(text.bytes, 429496729.5, 1);
    EXPECT_EQ(text.str(), "429496729.5");
}

TEST(FormatDecimal, FewerThanOneDecimalCountsAsOne)
{
    // At least one digit follows the point, so all three give what 1 gives: 0.75 + 0.05 cut to
    // 0.8. -32768 is the lowest 16-bit value and has no positive counterpart in that type.
    for (int decimals : {0, -1, -32768}) {
        Text text;
        FormatDecimal(text.bytes, 0.75, static_cast<std::int16_t>(decimals));
        EXPECT_EQ(text.str(), "0.8") << decimals;
    }
}

TEST(FormatDecimal, ManyDecimalsStopAt254Characters)
{
    // 1e-300 has 299 zero digits after the point before anything else.
    Text text;
    text.bytes[255] = 0;
    FormatDecimal(text.bytes, -1e-300, 300);
    // The full text would need 303 characters. The sign, the zero and the point take 3, which
    // leaves 251 decimals before the cap of 254. The minus stays although each digit shown is
    // zero.
    EXPECT_EQ(text.bytes[0], 254);
    EXPECT_EQ(text.str(), "-0." + std::string(251, '0'));
    EXPECT_EQ(text.bytes[255], 0);
}

// The texts for ^0, ^1 and ^2 in that order; null means absent, and its marker is then removed.
// The pointers are borrowed, so the texts must outlive the cases.
struct Params {
    const Str255* p0;
    const Str255* p1;
    const Str255* p2;
};

// After a replacement the scan goes on one place past where the marker began, whatever was
// inserted. With ^1 as "x^", "^12" becomes "x^2", and the scan meets the new ^2 and removes it.
// With an empty ^0, "^0^1" becomes "^1", but the scan is already at the "1", so the marker stays.
TEST(ExpandCaretMarkers, Markers)
{
    const Text version("3.0"), empty(""), xCaret("x^"), ab("ab");
    const Params alert = {nullptr, &version.bytes, nullptr};  // what the host-version message passes
    struct Case {
        const char* label;
        std::string message;
        Params params;
        std::string want;
    } cases[] = {
        {"plain text", "abc", alert, "abc"},
        {"empty message", "", alert, ""},
        {"a marker inside", "a^1b", alert, "a3.0b"},
        {"a caret before the marker stays", "^^1", alert, "^3.0"},
        {"marker first and last", "^1 and ^1", alert, "3.0 and 3.0"},
        {"absent ^0 and ^2 are removed", "x^0y^2z", alert, "xyz"},
        {"^3 and a final caret stay", "^3 ^", alert, "^3 ^"},
        {"the caret moved into the marker's place is not looked at", "^0^1", {&empty.bytes, &version.bytes, nullptr}, "^1"},
        {"the same with ^0 absent", "^0^1", alert, "^1"},
        {"a caret inside inserted text starts a marker", "^12", {nullptr, &xCaret.bytes, nullptr}, "x"},
        {"each parameter in its place", "^2^1^0", {&ab.bytes, &version.bytes, &xCaret.bytes}, "x^3.0ab"},
        {"the host-version sentence", "needs version ^1 or later.", alert, "needs version 3.0 or later."},
        {"growing past 254 loses the end", std::string(251, 'a') + "^1z", alert, std::string(251, 'a') + "3.0"},
        {"growing past 254 cuts inside the parameter", std::string(252, 'a') + "^1", alert, std::string(252, 'a') + "3."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Text message(c.message);
        ExpandCaretMarkers(message.bytes, c.params.p0, c.params.p1, c.params.p2);
        EXPECT_EQ(message.str(), c.want);
        EXPECT_TRUE(message.NulAfterLast());
    }
}

TEST(ExpandCaretMarkers, AParameterThatNamesItselfGrowsToTheCapAndEnds)
{
    // "a^1" inserted for ^1 forms a new ^1 one place further on each time.
    const Text self("a^1");
    // The text grows by one character a round until 252 "a" and "^1" fill all 254 places. The next
    // insertion loses its "1", and the caret left at the end has no digit to form a marker, which
    // ends the scan.
    Text message("^1");
    ExpandCaretMarkers(message.bytes, nullptr, &self.bytes, nullptr);
    EXPECT_EQ(message.str(), std::string(252, 'a') + "a^");
}

TEST(ComposeAlertText, LoadedStringWithTheVersion)
{
    struct Case {
        const char* label;
        std::string loaded;
        std::string want;
    } cases[] = {
        {"the module's sentence", "Matteforger needs a host that supports filter interface version ^1 or later.",
         "Matteforger needs a host that supports filter interface version 3.0 or later."},
        {"nothing loaded", "", ""},
        {"^0 and ^2 vanish", "^0[^1]^2", "[3.0]"},
        {"254 loaded characters and a marker", std::string(252, 'b') + "^1", std::string(252, 'b') + "3."},
    };
    Text version("3.0");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        char buffer[256];
        // No stray zero lies beyond the loaded string, so a result that grows without its own NUL
        // would read on into the filler.
        std::memset(buffer, 0x55, sizeof buffer);
        std::memcpy(buffer, c.loaded.c_str(), c.loaded.size() + 1);
        // One buffer is both source and result, so the loaded characters must be taken out before
        // the expanded text is written over them.
        ComposeAlertText(buffer, static_cast<int>(c.loaded.size()), &version.bytes, nullptr, buffer);
        EXPECT_EQ(std::string(buffer), c.want);
    }
}

TEST(ComposeAlertText, NoStringLoadedGivesAnEmptyText)
{
    char buffer[256];
    // The buffer holds no NUL at all, so only the length 0 says that there is nothing to read, and
    // the empty result needs a NUL written to the first byte.
    std::memset(buffer, 'q', sizeof buffer);
    Text version("3.0");
    ComposeAlertText(buffer, 0, &version.bytes, nullptr, buffer);
    EXPECT_STREQ(buffer, "");
}

}  // namespace
