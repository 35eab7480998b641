// ParseColour on any text. A colour it accepts comes back from HexColour
// to the same value; the # forms are read digit by digit here and must
// agree (an alpha only when full); case never matters; a refusal always says why.
#include <cctype>
#include <cstdint>
#include <string>

#include "command/Colour.h"
#include "tests/common/FuzzSupport.h"

using namespace matteforger;

namespace {

int Hex(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// What a # form means, read independently: false when it is not one or
// its alpha is not full.
bool HashForm(const std::string& text, std::uint32_t* rgb)
{
    const std::size_t n = text.empty() ? 0 : text.size() - 1;
    if (text.empty() || text[0] != '#' || (n != 3 && n != 4 && n != 6 && n != 8)) return false;
    std::uint32_t digits[8];
    for (std::size_t i = 0; i < n; ++i) {
        const int d = Hex(text[i + 1]);
        if (d < 0) return false;
        digits[i] = static_cast<std::uint32_t>(d);
    }
    const bool pairs = n >= 6;
    auto component = [&](std::size_t c) { return pairs ? digits[2 * c] * 16 + digits[2 * c + 1] : digits[c] * 17; };
    if ((n == 4 || n == 8) && component(3) != 0xFF) return false;
    *rgb = 0;
    for (std::size_t c = 0; c < 3; ++c) *rgb = *rgb << 8 | component(c);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::uint32_t rgb = 0xDEADBEEF;
    std::string why;
    const bool ok = ParseColour(text, &rgb, &why);
    if (!ok && why.empty()) Fail("'%s' refused without a reason", text.c_str());
    if (ok && rgb > 0xFFFFFF) Fail("'%s' gave %#x, past 24 bits", text.c_str(), rgb);

    std::uint32_t want = 0;
    const bool hash = HashForm(text, &want);
    if (!text.empty() && text[0] == '#' && ok != hash) Fail("'%s': accepted %d, a # form %d", text.c_str(), ok, hash);
    if (hash && rgb != want) Fail("'%s' gave %06x, its digits say %06x", text.c_str(), rgb, want);

    if (ok) {
        const std::string hex = HexColour(rgb);
        std::uint32_t back = 0;
        if (!ParseColour(hex, &back, &why) || back != rgb)
            Fail("'%s' = %06x written as '%s', read back as %06x", text.c_str(), rgb, hex.c_str(), back);
    }

    // Names and hex digits alike, in any case.
    std::string flipped(text);
    for (char& c : flipped) {
        const unsigned char u = static_cast<unsigned char>(c);
        c = static_cast<char>(std::islower(u) ? std::toupper(u) : std::tolower(u));
    }
    std::uint32_t other = 0xDEADBEEF;
    const bool otherOk = ParseColour(flipped, &other, &why);
    if (otherOk != ok || (ok && other != rgb))
        Fail("'%s' and '%s' differ: %d %06x, %d %06x", text.c_str(), flipped.c_str(), ok, rgb, otherOk, other);
    return 0;
}
