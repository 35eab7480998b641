// A bounded random run over the text routines, built with AddressSanitizer:
// every text is its own 256-byte heap block and every source exactly as long
// as the call may read, so a step outside is a report, not a quiet overwrite.
// Results are checked against a plain string model of the same rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/common/TextModel.h"
#include "ui/PascalText.h"

namespace {

// Each test adds its own offset to this fixed seed, so a round number in a failure message leads
// to the same input on the next run.
const std::uint32_t seed = 20250501;
const int rounds = 20000;

// A Str255 alone in its heap block.
class HeapText {
public:
    // Exactly the size of a Str255, so index 256 already lies outside the block and is reported.
    HeapText() : block_(new unsigned char[256]) { std::memset(block_.get(), 0, 256); }
    // Takes at most 255 characters, the most that the length byte and the block can hold.
    explicit HeapText(const std::string& s) : HeapText()
    {
        block_[0] = static_cast<unsigned char>(s.size());
        std::memcpy(block_.get() + 1, s.data(), s.size());
    }
    // The reference points into the owned block and is valid only as long as this object.
    Str255& bytes() { return *reinterpret_cast<Str255*>(block_.get()); }
    const Str255& bytes() const { return *reinterpret_cast<const Str255*>(block_.get()); }
    std::string str() const { return std::string(reinterpret_cast<const char*>(block_.get() + 1), block_[0]); }

private:
    std::unique_ptr<unsigned char[]> block_;
};

std::string RandomText(std::mt19937& rng, int maxLength)
{
    // Mostly carets and digits so markers are common.
    static const char alphabet[] = "^^^^0120123ab.";
    std::uniform_int_distribution<int> length(0, maxLength);
    // sizeof counts the closing NUL, so the last usable index is two less than it: 13 for the 14
    // characters.
    std::uniform_int_distribution<int> pick(0, sizeof alphabet - 2);
    // Zero is left out because the alert test copies and compares its texts as C strings, which
    // would end at a zero inside.
    std::uniform_int_distribution<int> anyByte(1, 255);
    std::string s(static_cast<std::size_t>(length(rng)), ' ');
    for (char& c : s) c = rng() % 8 == 0 ? static_cast<char>(anyByte(rng)) : alphabet[pick(rng)];
    return s;
}

TEST(TextBounds, AppendTextRangeOverArbitraryTextsIndexesAndCounts)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> first(0, 300);
    std::uniform_int_distribution<int> count(-40000, 40000);
    for (int round = 0; round < rounds; ++round) {
        const std::string before = RandomText(rng, 255);
        HeapText dest(before);
        const int f = first(rng);
        // Most counts span more than 16 bits and wrap in the cast below, 40000 to -25536 for one.
        // A quarter are kept under 400 in size, so that partly filled texts and exact fits also
        // come up.
        const int n = rng() % 4 == 0 ? count(rng) % 400 : count(rng);
        const int16_t f16 = static_cast<std::int16_t>(f), n16 = static_cast<std::int16_t>(n);
        // The source holds exactly the characters the call names.
        const std::size_t sourceSize = static_cast<std::size_t>(f + (n16 > 0 ? n16 : 0));
        // With index 0 and no positive count the vector is empty and data() may be null, so the
        // call must not read from it.
        std::vector<unsigned char> source(sourceSize);
        // Zeros are wanted here: the count alone decides how much is taken, not a NUL in the
        // source.
        for (auto& b : source) b = static_cast<unsigned char>(rng());
        AppendTextRange(dest.bytes(), source.data(), f16, n16);
        const std::string taken(reinterpret_cast<const char*>(source.data()) + f,
                                n16 > 0 ? static_cast<std::size_t>(n16) : 0);
        ASSERT_EQ(dest.str(), textmodel::Appended(before, taken)) << "round " << round;
        ASSERT_LE(dest.bytes()[0], 254);
        ASSERT_EQ(dest.bytes()[dest.bytes()[0] + 1], 0);
    }
}

TEST(TextBounds, ExpandCaretMarkersOverArbitraryMessagesAndParameters)
{
    std::mt19937 rng(seed + 1);
    for (int round = 0; round < rounds; ++round) {
        const std::string message = RandomText(rng, 255);
        std::string values[3];
        std::unique_ptr<HeapText> texts[3];
        const std::string* modelParams[3] = {};
        for (int i = 0; i < 3; ++i) {
            // Leaves both the text and the model's pointer null, so routine and model agree on
            // which markers are removed.
            if (rng() % 4 == 0) continue;  // absent
            // Mostly short values let several markers expand before the cap is reached; the long
            // ones run into it at once.
            values[i] = RandomText(rng, rng() % 3 == 0 ? 255 : 8);
            texts[i].reset(new HeapText(values[i]));
            modelParams[i] = &values[i];
        }
        HeapText text(message);
        ExpandCaretMarkers(text.bytes(), texts[0] ? &texts[0]->bytes() : nullptr,
                           texts[1] ? &texts[1]->bytes() : nullptr, texts[2] ? &texts[2]->bytes() : nullptr);
        ASSERT_EQ(text.str(), textmodel::Expanded(message, modelParams)) << "round " << round << " message " << message;
        ASSERT_LE(text.bytes()[0], 254);
        for (int i = 0; i < 3; ++i) {
            if (texts[i]) {
                // The scan rewrites the message in place, and a slip into a parameter's block
                // would be a legal write that AddressSanitizer does not report.
                ASSERT_EQ(texts[i]->str(), values[i]) << "parameter texts are only read";
            }
        }
    }
}

TEST(TextBounds, FormatDecimalOverArbitraryValuesAndDecimals)
{
    std::mt19937_64 rng(seed + 2);
    std::uniform_real_distribution<double> ordinary(-1e6, 1e6);
    std::uniform_int_distribution<int> smallDecimals(1, 6);
    for (int round = 0; round < rounds; ++round) {
        double value;
        int decimals;
        switch (round % 3) {
            case 0: {  // any bit pattern: NaNs, infinities, subnormals
                const std::uint64_t bits = rng();
                std::memcpy(&value, &bits, sizeof value);
                // The cast covers the whole 16-bit range, so about half of these are negative and
                // count as one decimal.
                decimals = static_cast<std::int16_t>(rng());
                break;
            }
            case 1:  // tiny magnitudes with many decimals: the length cap
                value = std::ldexp(ordinary(rng), -static_cast<int>(rng() % 1100));
                decimals = static_cast<int>(rng() % 400);
                break;
            default:
                // Up to 1e6 with 6 decimals is 1e12 units, so this branch also meets values beyond
                // the 2^32 limit.
                value = ordinary(rng);
                decimals = smallDecimals(rng);
                break;
        }
        HeapText text;
        FormatDecimal(text.bytes(), value, static_cast<std::int16_t>(decimals));
        const std::string s = text.str();
        ASSERT_LE(s.size(), 254u);
        ASSERT_EQ(text.bytes()[s.size() + 1], 0);
        if (s.empty()) {
            // Written as "not below" because a comparison with NaN is false: NaN itself passes,
            // and so does zero times a power of ten that overflowed to infinity.
            ASSERT_FALSE(std::fabs(value) * std::pow(10.0, decimals < 1 ? 1 : decimals) < 4294967296.0)
                << "only values beyond the digits write nothing: " << value << " " << decimals;
            continue;
        }
        const std::size_t point = s.find('.');
        ASSERT_NE(point, std::string::npos) << s;
        ASSERT_LT(point + 1, s.size()) << "a digit follows the point: " << s;
        ASSERT_EQ(s.find_first_not_of("-0123456789."), std::string::npos) << s;
        // The sign follows the value, not the digits: a tiny negative value still reads -0.0,
        // while minus zero has none.
        ASSERT_EQ(s[0] == '-', value < 0) << s;
        if (round % 3 == 2) {
            // Rounded half up, then cut: within one unit of the last decimal.
            const double back = std::strtod(s.c_str(), nullptr);
            // The cut can cost a whole unit, as when 12.34 with 2 decimals reads 12.33. The small
            // factor allows for the error of the floating-point arithmetic in this check.
            ASSERT_LE(std::fabs(back - value), std::pow(10.0, -decimals) * 1.0000001) << value << " -> " << s;
        }
    }
}

TEST(TextBounds, FormatDecimalIntegerOverArbitraryValues)
{
    std::mt19937 rng(seed + 3);
    for (int round = 0; round < rounds; ++round) {
        // The shift of 0 to 31 places spreads the values over all lengths; without it nearly all
        // would have nine or ten digits. Negative values stay negative.
        const std::int32_t value = static_cast<std::int32_t>(rng()) >> (rng() % 32);
        HeapText text(RandomText(rng, 255));
        FormatDecimalInteger(value, text.bytes());
        ASSERT_EQ(text.str(), std::to_string(value));
        ASSERT_EQ(text.bytes()[text.bytes()[0] + 1], 0);
    }
}

TEST(TextBounds, ComposeAlertTextOverArbitraryLoadedStrings)
{
    std::mt19937 rng(seed + 4);
    for (int round = 0; round < rounds; ++round) {
        // At most 254 characters, so that string and NUL fit the 256-byte buffer.
        const std::string loaded = RandomText(rng, 254);
        std::string version = RandomText(rng, 255);
        HeapText param(version);
        std::unique_ptr<char[]> buffer(new char[256]);
        std::memset(buffer.get(), 0x5A, 256);
        std::memcpy(buffer.get(), loaded.c_str(), loaded.size() + 1);
        // Gives the heap block its array type back, so the call works on a buffer whose ends
        // AddressSanitizer watches.
        char(&out)[256] = *reinterpret_cast<char(*)[256]>(buffer.get());
        ComposeAlertText(out, static_cast<int>(loaded.size()), &param.bytes(), nullptr, out);
        const std::string* params[3] = {nullptr, &version, nullptr};
        // The model takes the same two steps: the loaded string is first capped as an append to an
        // empty text, then expanded with only ^1 present.
        ASSERT_EQ(std::string(out), textmodel::Expanded(textmodel::Appended("", loaded), params));
    }
}

}  // namespace
