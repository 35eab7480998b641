/*
 * Turns a colour written as text into one 0xRRGGBB number, and such a number back into text.
 * ParseColour works on a lower-case copy and picks the reader by how the text begins: a hash, rgb(
 * or rgba(, and otherwise a binary search of the keyword table. Each reader reports through Fail,
 * so a refusal carries its reason up unchanged, and the caller's colour is written only once the
 * whole text has been accepted. Nothing here changes shared state: the table and message pieces
 * are constant.
 */
#include "command/Colour.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iterator>
#include <sstream>

namespace matteforger {

namespace {

struct NamedColour {
    // In lower case, since the search compares it with lower-cased input.
    const char* name;
    std::uint32_t rgb;
};

// The CSS colour keywords, in alphabetical order (looked up by binary search).
const NamedColour cssColours[] = {
    {"aliceblue", 0xf0f8ff},
    {"antiquewhite", 0xfaebd7},
    {"aqua", 0x00ffff},
    {"aquamarine", 0x7fffd4},
    {"azure", 0xf0ffff},
    {"beige", 0xf5f5dc},
    {"bisque", 0xffe4c4},
    {"black", 0x000000},
    {"blanchedalmond", 0xffebcd},
    {"blue", 0x0000ff},
    {"blueviolet", 0x8a2be2},
    {"brown", 0xa52a2a},
    {"burlywood", 0xdeb887},
    {"cadetblue", 0x5f9ea0},
    {"chartreuse", 0x7fff00},
    {"chocolate", 0xd2691e},
    {"coral", 0xff7f50},
    {"cornflowerblue", 0x6495ed},
    {"cornsilk", 0xfff8dc},
    {"crimson", 0xdc143c},
    {"cyan", 0x00ffff},
    {"darkblue", 0x00008b},
    {"darkcyan", 0x008b8b},
    {"darkgoldenrod", 0xb8860b},
    {"darkgray", 0xa9a9a9},
    {"darkgreen", 0x006400},
    {"darkgrey", 0xa9a9a9},
    {"darkkhaki", 0xbdb76b},
    {"darkmagenta", 0x8b008b},
    {"darkolivegreen", 0x556b2f},
    {"darkorange", 0xff8c00},
    {"darkorchid", 0x9932cc},
    {"darkred", 0x8b0000},
    {"darksalmon", 0xe9967a},
    {"darkseagreen", 0x8fbc8f},
    {"darkslateblue", 0x483d8b},
    {"darkslategray", 0x2f4f4f},
    {"darkslategrey", 0x2f4f4f},
    {"darkturquoise", 0x00ced1},
    {"darkviolet", 0x9400d3},
    {"deeppink", 0xff1493},
    {"deepskyblue", 0x00bfff},
    {"dimgray", 0x696969},
    {"dimgrey", 0x696969},
    {"dodgerblue", 0x1e90ff},
    {"firebrick", 0xb22222},
    {"floralwhite", 0xfffaf0},
    {"forestgreen", 0x228b22},
    {"fuchsia", 0xff00ff},
    {"gainsboro", 0xdcdcdc},
    {"ghostwhite", 0xf8f8ff},
    {"gold", 0xffd700},
    {"goldenrod", 0xdaa520},
    {"gray", 0x808080},
    {"green", 0x008000},
    {"greenyellow", 0xadff2f},
    {"grey", 0x808080},
    {"honeydew", 0xf0fff0},
    {"hotpink", 0xff69b4},
    {"indianred", 0xcd5c5c},
    {"indigo", 0x4b0082},
    {"ivory", 0xfffff0},
    {"khaki", 0xf0e68c},
    {"lavender", 0xe6e6fa},
    {"lavenderblush", 0xfff0f5},
    {"lawngreen", 0x7cfc00},
    {"lemonchiffon", 0xfffacd},
    {"lightblue", 0xadd8e6},
    {"lightcoral", 0xf08080},
    {"lightcyan", 0xe0ffff},
    {"lightgoldenrodyellow", 0xfafad2},
    {"lightgray", 0xd3d3d3},
    {"lightgreen", 0x90ee90},
    {"lightgrey", 0xd3d3d3},
    {"lightpink", 0xffb6c1},
    {"lightsalmon", 0xffa07a},
    {"lightseagreen", 0x20b2aa},
    {"lightskyblue", 0x87cefa},
    {"lightslategray", 0x778899},
    {"lightslategrey", 0x778899},
    {"lightsteelblue", 0xb0c4de},
    {"lightyellow", 0xffffe0},
    {"lime", 0x00ff00},
    {"limegreen", 0x32cd32},
    {"linen", 0xfaf0e6},
    {"magenta", 0xff00ff},
    {"maroon", 0x800000},
    {"mediumaquamarine", 0x66cdaa},
    {"mediumblue", 0x0000cd},
    {"mediumorchid", 0xba55d3},
    {"mediumpurple", 0x9370db},
    {"mediumseagreen", 0x3cb371},
    {"mediumslateblue", 0x7b68ee},
    {"mediumspringgreen", 0x00fa9a},
    {"mediumturquoise", 0x48d1cc},
    {"mediumvioletred", 0xc71585},
    {"midnightblue", 0x191970},
    {"mintcream", 0xf5fffa},
    {"mistyrose", 0xffe4e1},
    {"moccasin", 0xffe4b5},
    {"navajowhite", 0xffdead},
    {"navy", 0x000080},
    {"oldlace", 0xfdf5e6},
    {"olive", 0x808000},
    {"olivedrab", 0x6b8e23},
    {"orange", 0xffa500},
    {"orangered", 0xff4500},
    {"orchid", 0xda70d6},
    {"palegoldenrod", 0xeee8aa},
    {"palegreen", 0x98fb98},
    {"paleturquoise", 0xafeeee},
    {"palevioletred", 0xdb7093},
    {"papayawhip", 0xffefd5},
    {"peachpuff", 0xffdab9},
    {"peru", 0xcd853f},
    {"pink", 0xffc0cb},
    {"plum", 0xdda0dd},
    {"powderblue", 0xb0e0e6},
    {"purple", 0x800080},
    {"rebeccapurple", 0x663399},
    {"red", 0xff0000},
    {"rosybrown", 0xbc8f8f},
    {"royalblue", 0x4169e1},
    {"saddlebrown", 0x8b4513},
    {"salmon", 0xfa8072},
    {"sandybrown", 0xf4a460},
    {"seagreen", 0x2e8b57},
    {"seashell", 0xfff5ee},
    {"sienna", 0xa0522d},
    {"silver", 0xc0c0c0},
    {"skyblue", 0x87ceeb},
    {"slateblue", 0x6a5acd},
    {"slategray", 0x708090},
    {"slategrey", 0x708090},
    {"snow", 0xfffafa},
    {"springgreen", 0x00ff7f},
    {"steelblue", 0x4682b4},
    {"tan", 0xd2b48c},
    {"teal", 0x008080},
    {"thistle", 0xd8bfd8},
    {"tomato", 0xff6347},
    {"turquoise", 0x40e0d0},
    {"violet", 0xee82ee},
    {"wheat", 0xf5deb3},
    {"white", 0xffffff},
    {"whitesmoke", 0xf5f5f5},
    {"yellow", 0xffff00},
    {"yellowgreen", 0x9acd32},
};

// The digit's value, 0 to 15, or -1, which ParseHex must test before it stores the value as
// unsigned.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Spliced into the middle of messages after "and", hence no capital and no full stop.
const char* const opaqueOnly = "the filter's colours are opaque";
const char* const forms = "use #rrggbb, #rgb, rgb(r, g, b) or a CSS colour name such as red or navy";

// Text of nothing but white space becomes empty, which the number readers then refuse. For " 128 "
// first is 1 and the last kept character is at 3, so 3 characters are copied.
std::string Trim(const std::string& text)
{
    const char* const space = " \t\n\r\f\v";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// A decimal, by hand: strtod would follow the locale's decimal point and
// take "inf", "0x1p3" and exponents that no one writes in a colour.
bool ReadDecimal(const std::string& text, double* value)
{
    // One index runs through whole part, point and fraction, and where it stops decides the
    // result. *value is written even when the answer is false.
    std::size_t i = 0;
    double v = 0;
    bool digits = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, digits = true) v = v * 10 + (text[i] - '0');
    if (i < text.size() && text[i] == '.') {
        double scale = 0.1;
        // Each further digit weighs a tenth of the one before: "12.5" gives 12, then adds 5 * 0.1.
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, scale /= 10, digits = true)
            v += (text[i] - '0') * scale;
    }
    *value = v;
    // At least one digit on either side of the point, and nothing left over: ".5" and "5." pass;
    // ".", "", "12px" and "-1" do not. As no sign is accepted, callers need to check only the
    // upper limit.
    return digits && i == text.size();
}

// Returns false so that a caller can set the reason and leave in one statement.
bool Fail(std::string* error, const std::string& why)
{
    *error = why;
    return false;
}

// One of rgb()'s red, green and blue: 0 to 255, or 0% to 100% of 255.
bool ReadComponent(const std::string& text, const std::string& shown, const char* name, std::uint32_t* value,
                   std::string* error)
{
    // The sign is cut off before the number is read, so a lone "%" leaves empty text and is
    // refused.
    const bool percent = !text.empty() && text.back() == '%';
    double v = 0;
    if (!ReadDecimal(percent ? text.substr(0, text.size() - 1) : text, &v))
        return Fail(error, shown + ": " + name + " '" + text + "' is not a number from 0 to 255 or a percentage");
    // Tested before rounding, so 255.4 is refused although it would round to 255. A run of digits
    // too long for a double becomes infinity and is refused here too. Below, 50% is 127.5, which
    // lround takes to 128.
    if (v > (percent ? 100 : 255))
        return Fail(error, shown + ": " + name + " " + text + " is past " + (percent ? "100%" : "255"));
    *value = static_cast<std::uint32_t>(std::lround(percent ? v * 255 / 100 : v));
    return true;
}

// rgb()'s alpha, taken only when it leaves the colour fully opaque.
bool OpaqueAlpha(const std::string& text, const std::string& shown, std::string* error)
{
    const bool percent = !text.empty() && text.back() == '%';
    double v = 0;
    if (!ReadDecimal(percent ? text.substr(0, text.size() - 1) : text, &v))
        return Fail(error, shown + ": alpha '" + text + "' is not a number from 0 to 1 or a percentage");
    // An exact comparison is enough: 1, 1.0 and 100% come out exact, and anything else is refused.
    if (v != (percent ? 100 : 1))
        return Fail(error, shown + ": alpha " + text + " is not fully opaque, and " + opaqueOnly +
                               ": leave the alpha out, or give 1 or 100%");
    return true;
}

// rgb(r, g, b), rgb(r g b), each with an alpha after a comma or a slash
// (rgba() the same); `lower` is the text in lower case.
bool ParseRgbFunction(const std::string& lower, const std::string& shown, std::uint32_t* rgb, std::string* error)
{
    // ParseColour has already matched "rgb(" or "rgba(", so the parenthesis exists and back() has
    // a character to read.
    const std::size_t open = lower.find('(');
    if (lower.back() != ')') return Fail(error, shown + " lacks its closing ')'");
    // The 2 leaves out both parentheses: "rgb(1,2,3)" has 10 characters with open at 3, so 5
    // remain. The check for ')' comes first because "rgb(" alone would make this length wrap
    // around.
    const std::string inner = lower.substr(open + 1, lower.size() - open - 2);
    std::vector<std::string> parts;
    std::string alpha;
    bool haveAlpha = false;
    // A single comma anywhere selects the comma form; spaces then only pad the pieces.
    if (inner.find(',') != std::string::npos) {
        if (inner.find('/') != std::string::npos)
            return Fail(error, shown + ": give the alpha after a comma or after a slash, not both forms");
        std::size_t at = 0;
        for (std::size_t comma; (comma = inner.find(',', at)) != std::string::npos; at = comma + 1)
            parts.push_back(Trim(inner.substr(at, comma - at)));
        // What follows the last comma is a piece even when empty, so "1,2,3," has four pieces and
        // fails on its empty alpha.
        parts.push_back(Trim(inner.substr(at)));
        if (parts.size() == 4) {
            alpha = parts.back();
            haveAlpha = true;
            parts.pop_back();
        }
    } else {
        const std::size_t slash = inner.find('/');
        // Without a slash the position is npos, and substr takes the whole text.
        std::istringstream words(inner.substr(0, slash));
        for (std::string w; words >> w;) parts.push_back(w);
        if (slash != std::string::npos) {
            // A second slash stays in the alpha, which then fails as a number.
            alpha = Trim(inner.substr(slash + 1));
            haveAlpha = true;
        }
    }
    // The alpha is no longer among the parts. In the space form a fourth word without a slash is
    // counted here and refused.
    if (parts.size() != 3)
        return Fail(error, shown + " has " + std::to_string(parts.size()) +
                               " components: rgb() takes red, green and blue, as rgb(255, 128, 0) or rgb(100% 50% 0%)");
    static const char* const names[] = {"red", "green", "blue"};
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        std::uint32_t c = 0;
        if (!ReadComponent(parts[i], shown, names[i], &c, error)) return false;
        // Red ends up highest: 255, 128, 0 builds 0xff, 0xff80, 0xff8000.
        value = value << 8 | c;
    }
    // Comes after the components, so a bad component is the one reported when both are wrong.
    if (haveAlpha && !OpaqueAlpha(alpha, shown, error)) return false;
    *rgb = value;
    return true;
}

// Expects text to start with '#', which keeps the subtraction below from wrapping. A character
// that is no hex digit is reported ahead of a wrong length.
bool ParseHex(const std::string& text, const std::string& shown, std::uint32_t* rgb, std::string* error)
{
    const std::size_t digits = text.size() - 1;
    std::vector<std::uint32_t> d;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const int v = HexDigit(text[i]);
        if (v < 0) return Fail(error, shown + " has a character that is no hex digit");
        d.push_back(static_cast<std::uint32_t>(v));
    }
    // Also guards the indexing below: component() relies on one of these four lengths.
    if (digits != 3 && digits != 4 && digits != 6 && digits != 8)
        return Fail(error, shown + " has " + std::to_string(digits) + " hex digits: use #rrggbb or #rgb");
    // #rgb and #rgba: each digit stands for itself twice (#f80 is #ff8800).
    const bool shortForm = digits <= 4;
    // Times 17 repeats a digit: 8 becomes 136, which is 0x88, the same as 8 * 16 + 8 from the long
    // form.
    auto component = [&](std::size_t i) { return shortForm ? d[i] * 17 : d[2 * i] * 16 + d[2 * i + 1]; };
    // The length test must stay first, as component(3) would read past the end of d with 3 or 6
    // digits.
    if ((digits == 4 || digits == 8) && component(3) != 0xFF)
        return Fail(error, shown + ": its alpha is not fully opaque, and " + opaqueOnly +
                               ": use #rrggbb or #rgb, or end in " + (shortForm ? "f" : "ff"));
    *rgb = component(0) << 16 | component(1) << 8 | component(2);
    return true;
}

}  // namespace

bool ParseColour(const std::string& text, std::uint32_t* rgb, std::string* error)
{
    // Messages quote the user's own spelling; matching uses the lower-case copy.
    const std::string shown = "'" + text + "'";
    std::string lower = text;
    // Through unsigned char, because tolower is undefined for negative values other than EOF.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!lower.empty() && lower[0] == '#') return ParseHex(lower, shown, rgb, error);
    // rfind from position 0 is a prefix test.
    if (lower.rfind("rgb(", 0) == 0 || lower.rfind("rgba(", 0) == 0) return ParseRgbFunction(lower, shown, rgb, error);
    if (lower == "transparent")
        return Fail(error, shown + " has no colour to fill with, and " + opaqueOnly +
                               ": the transparency is what the filter turns into the mask");
    // Other functions, such as hsl(), are named in the refusal; text that begins with the
    // parenthesis has no name to give and falls through to the last message.
    const std::size_t open = lower.find('(');
    if (open != std::string::npos && open > 0)
        return Fail(error, shown + ": " + lower.substr(0, open) + "() is not read; " + forms);
    const auto* end = std::end(cssColours);
    // Finds the first entry that does not sort before the text, so new entries must keep the table
    // in byte order.
    const auto* at = std::lower_bound(std::begin(cssColours), end, lower,
                                      [](const NamedColour& c, const std::string& n) { return n.compare(c.name) > 0; });
    // The search gives a neighbour when there is no match, or the end, which must not be read.
    // Empty text lands on the first entry and fails here.
    if (at != end && lower == at->name) {
        *rgb = at->rgb;
        return true;
    }
    return Fail(error, shown + " is not a colour: " + forms);
}

std::string HexColour(std::uint32_t rgb)
{
    static const char digits[] = "0123456789abcdef";
    std::string text = "#";
    // From the highest four bits down, so leading zeros are kept: 0x000080 gives "#000080". Bits
    // above the lowest 24 are ignored.
    for (int shift = 20; shift >= 0; shift -= 4) text += digits[rgb >> shift & 0xF];
    return text;
}

// Table order, with both spellings of the grays.
std::vector<std::string> ColourNames()
{
    std::vector<std::string> names;
    for (const NamedColour& c : cssColours) names.emplace_back(c.name);
    return names;
}

}  // namespace matteforger
