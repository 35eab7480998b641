/*
 * Builds length-prefixed texts in fixed 256-byte buffers and replaces caret markers in them.
 * Characters are added through AppendTextRange, which clips to the room left and restores the NUL;
 * FormatDecimal also writes some directly. ComposeAlertText copies the loaded characters into a
 * text of its own, has the markers expanded there, and only then writes the result out.
 */
#include "ui/PascalText.h"

#include <cmath>
#include <cstring>

namespace {

const int maxLength = 254;  // leaves room for the NUL inside the buffer

// Clears just the length and the NUL slot; later bytes keep their old content.
void MakeEmpty(Str255& text)
{
    text[0] = 0;
    text[1] = 0;
}

double PowerOfTen(int exponent)
{
    double power = 1.0;
    for (int i = 0; i < exponent; ++i) power *= 10;
    return power;
}

double Fraction(double x) { return x - std::trunc(x); }

}  // namespace

unsigned char* AppendTextRange(Str255& dest, const unsigned char* source, std::int16_t first, std::int16_t count)
{
    int take = count;
    // The clip also keeps the one-byte length from wrapping to 0. With 250 characters held and 10
    // asked for, 5 go in, and the cut below then leaves 254.
    if (take > 255 - dest[0]) take = 255 - dest[0];
    for (int i = 0; i < take; ++i) {
        ++dest[0];
        dest[dest[0]] = source[first + i];
    }
    if (dest[0] == 255) {
        dest[0] = 254;
        dest[255] = 0;
    } else {
        dest[dest[0] + 1] = 0;
    }
    return dest;
}

void FormatDecimalInteger(std::int32_t value, Str255& text)
{
    MakeEmpty(text);
    unsigned char digits[12];
    int length = 0;
    // Through 64 bits so the most negative value has a magnitude too.
    std::int64_t rest = value < 0 ? -static_cast<std::int64_t>(value) : value;
    // The digits come out last first; running at least once makes 0 give "0".
    do {
        digits[length++] = static_cast<unsigned char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (value < 0) digits[length++] = '-';
    unsigned char forward[12];
    for (int i = 0; i < length; ++i) forward[i] = digits[length - 1 - i];
    AppendTextRange(text, forward, 0, static_cast<std::int16_t>(length));
}

void FormatDecimal(Str255& text, double value, std::int16_t decimals)
{
    MakeEmpty(text);
    // Fewer than one decimal is not a request we serve.
    int wanted = decimals < 1 ? 1 : decimals;
    const bool negative = value < 0;
    double m = negative ? -value : value;

    // Beyond 2^32 units of the last decimal (or NaN, infinity) the digit
    // arithmetic no longer fits the integer conversions: write nothing.
    const double unitsLimit = 4294967296.0;
    // Written as a negated "less than" because NaN fails every comparison. With at least one
    // decimal, m stays below 429496730, so the cast to 32 bits below holds.
    if (!(m * PowerOfTen(wanted) < unitsLimit)) return;

    // For 0.75 and one decimal, 7.5 has the fraction 0.5, so 0.05 is added and the digits read
    // 0.8.
    if (10 * Fraction(m * PowerOfTen(wanted)) >= 5) m += 5 / PowerOfTen(wanted + 1);
    // Drops one trailing zero: 1.203 with two decimals gives "1.2", not "1.20".
    if (wanted > 1 && 10 * Fraction(m * PowerOfTen(wanted - 1)) < 1) --wanted;

    FormatDecimalInteger(static_cast<std::int32_t>(std::trunc(m)), text);
    // The sign is added here because the whole part of -0.5 is 0, which carries none.
    if (negative) {
        std::memmove(text + 2, text + 1, text[0]);
        text[1] = '-';
        ++text[0];
    }

    // Point and digits go in directly; the zero-filled text holds the NUL.
    text[++text[0]] = '.';
    double d = Fraction(m);
    while (text[0] < maxLength) {
        d *= 10;
        const int k = static_cast<int>(std::trunc(d));
        text[++text[0]] = static_cast<unsigned char>('0' + k);
        d -= k;
        // Tested after a digit is written, so 3.0 still gives "3.0".
        if (d <= 0) break;
        if (--wanted <= 0) break;
    }
}

void ExpandCaretMarkers(Str255& message, const Str255* param0, const Str255* param1, const Str255* param2)
{
    if (message[0] == 0) return;
    Str255 rebuilt = {};
    Str255 chosen = {};
    const Str255* params[3] = {param0, param1, param2};
    int position = 0;
    bool caretSeen = false;
    do {
        ++position;
        const unsigned char c = message[position];
        if (c == '^') {
            caretSeen = true;
        } else if (caretSeen && c >= '0' && c <= '2') {
            caretSeen = false;
            if (const Str255* param = params[c - '0']) AppendTextRange(chosen, *param, 1, (*param)[0]);
            // Position is at the digit, so the marker starts one earlier. In "Needs ^1!" it is 8:
            // 6 characters go before the parameter and 1 after it.
            AppendTextRange(rebuilt, message, 1, static_cast<std::int16_t>(position - 2));
            AppendTextRange(rebuilt, chosen, 1, chosen[0]);
            AppendTextRange(rebuilt, message, static_cast<std::int16_t>(position + 1),
                            static_cast<std::int16_t>(message[0] - position));
            MakeEmpty(message);
            AppendTextRange(message, rebuilt, 1, rebuilt[0]);
            MakeEmpty(rebuilt);
            MakeEmpty(chosen);
            --position;
        } else {
            caretSeen = false;
        }
    } while (position < message[0]);
}

void ComposeAlertText(const char* loaded, int loadedCount, const Str255* param1, const Str255* param2,
                      char (&out)[256])
{
    Str255 message = {};
    if (loadedCount > 0)
        AppendTextRange(message, reinterpret_cast<const unsigned char*>(loaded), 0,
                        static_cast<std::int16_t>(loadedCount > 255 ? 255 : loadedCount));
    ExpandCaretMarkers(message, nullptr, param1, param2);
    // Message holds at most 254 characters, so the NUL after them fits in out.
    std::memcpy(out, message + 1, message[0]);
    out[message[0]] = '\0';
}
