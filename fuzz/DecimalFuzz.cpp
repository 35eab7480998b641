// FormatDecimalInteger and FormatDecimal on any value and any number of
// decimals, each text in a heap block of exactly 256 bytes. Integers must
// read back exactly; decimals must be well formed and, where the digits
// fit, read back to within one unit of the last decimal asked for.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/common/FuzzSupport.h"
#include "ui/PascalText.h"

namespace {

unsigned char* NewText()
{
    auto* block = static_cast<unsigned char*>(std::malloc(sizeof(Str255)));
    if (block == nullptr) Fail("no memory");
    return block;
}
Str255& AsText(unsigned char* block) { return *reinterpret_cast<Str255*>(block); }

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

void CheckInteger(FuzzedDataProvider& in)
{
    const std::int32_t value = in.ConsumeIntegral<std::int32_t>();
    unsigned char* text = NewText();
    // Whatever the text held before: the routine starts it afresh.
    const std::vector<unsigned char> garbage = in.ConsumeBytes<unsigned char>(sizeof(Str255));
    std::memset(text, 0xA5, sizeof(Str255));
    if (!garbage.empty()) std::memcpy(text, garbage.data(), garbage.size());
    unsigned char before[sizeof(Str255)];
    std::memcpy(before, text, sizeof before);

    FormatDecimalInteger(value, AsText(text));

    char want[16];
    const int n = std::snprintf(want, sizeof want, "%ld", static_cast<long>(value));
    if (text[0] != n || std::memcmp(text + 1, want, static_cast<std::size_t>(n)) != 0)
        Fail("FormatDecimalInteger(%s) wrote %u characters '%.*s'", want, text[0], text[0],
             reinterpret_cast<const char*>(text + 1));
    if (text[n + 1] != 0) Fail("FormatDecimalInteger(%s): no NUL after the digits", want);
    for (std::size_t i = static_cast<std::size_t>(n) + 2; i < sizeof(Str255); ++i)
        if (text[i] != before[i]) Fail("FormatDecimalInteger(%s) changed byte %zu", want, i);
    std::free(text);
}

double ChooseValue(FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0: {  // any bit pattern: NaN, infinities, subnormals
            const std::uint64_t bits = in.ConsumeIntegral<std::uint64_t>();
            double v;
            std::memcpy(&v, &bits, sizeof v);
            return v;
        }
        case 1: {  // a decimal fraction, where rounding ties live
            const double units = static_cast<double>(in.ConsumeIntegralInRange<std::int64_t>(-10000000000LL, 10000000000LL));
            return units / std::pow(10.0, in.ConsumeIntegralInRange(0, 12));
        }
        case 2: return in.ConsumeFloatingPointInRange(-1e4, 1e4);
        default: return in.ConsumeFloatingPoint<double>();
    }
}

// 10^n by multiplying 1.0 by 10 n times: the scale the routine's own range
// limit is stated on.
double PowerOfTen(int n)
{
    double p = 1.0;
    for (int i = 0; i < n; ++i) p *= 10;
    return p;
}

void CheckDecimal(FuzzedDataProvider& in)
{
    const double value = ChooseValue(in);
    const std::int16_t decimals = in.ConsumeIntegralInRange(0, 7) == 0 ? in.ConsumeIntegral<std::int16_t>()
                                                                       : in.ConsumeIntegralInRange<std::int16_t>(-2, 14);
    unsigned char* text = NewText();
    std::memset(text, 0, sizeof(Str255));  // callers hand it over zero-filled

    FormatDecimal(AsText(text), value, decimals);

    const unsigned length = text[0];
    const char* chars = reinterpret_cast<const char*>(text + 1);
    if (length > 254) Fail("FormatDecimal(%.17g, %d) wrote %u characters", value, decimals, length);
    for (std::size_t i = length + 1; i < sizeof(Str255); ++i)
        if (text[i] != 0) Fail("FormatDecimal(%.17g, %d) wrote byte %zu, past its text", value, decimals, i);

    // Empty, or: a minus sign exactly for a negative value, the integer part
    // without leading zeros, a point, at least one decimal.
    const int wanted = decimals < 1 ? 1 : decimals;
    if (length > 0) {
        unsigned i = 1;
        const bool minus = text[i] == '-';
        if (minus) ++i;
        if (minus != (value < 0)) Fail("FormatDecimal(%.17g, %d) = '%.*s': sign", value, decimals, length, chars);
        const unsigned intStart = i;
        while (i <= length && IsDigit(text[i])) ++i;
        const unsigned intDigits = i - intStart;
        if (intDigits == 0 || (intDigits > 1 && text[intStart] == '0'))
            Fail("FormatDecimal(%.17g, %d) = '%.*s': integer part", value, decimals, length, chars);
        if (i > length || text[i] != '.') Fail("FormatDecimal(%.17g, %d) = '%.*s': no point", value, decimals, length, chars);
        ++i;
        const unsigned decimalsStart = i;
        while (i <= length && IsDigit(text[i])) ++i;
        if (i <= length) Fail("FormatDecimal(%.17g, %d) = '%.*s': stray character", value, decimals, length, chars);
        const unsigned written = i - decimalsStart;
        if (written < 1 || static_cast<int>(written) > wanted)
            Fail("FormatDecimal(%.17g, %d) = '%.*s': %u decimals", value, decimals, length, chars, written);
    }

    // Within the routine's range, and with room for every digit, the text
    // must be there and read back close to the value. The digits are cut
    // from the half-up sum, not rounded again, so a text that dropped its
    // last asked decimal as zero can be off by up to one unit of the decimal
    // before it (96.7334295 to 6 decimals writes 96.73342). Fewer decimals
    // still mean the digits ran out: the text is then within half a unit.
    const double magnitude = std::fabs(value);
    if (std::isfinite(value) && magnitude * PowerOfTen(wanted) < 4294967296.0 && wanted <= 200) {
        if (length == 0) Fail("FormatDecimal(%.17g, %d) wrote nothing", value, decimals);
        const double back = std::strtod(chars, nullptr);
        const char* point = std::strchr(chars, '.');
        const int written = static_cast<int>(length) - static_cast<int>(point - chars) - 1;
        const double unit = 1.0 / PowerOfTen(written < wanted - 1 ? wanted : written);
        const double tolerance = unit * (1 + 1e-9) + magnitude * 1e-15;
        if (!(std::fabs(back - value) <= tolerance))
            Fail("FormatDecimal(%.17g, %d) = '%.*s' reads back %.17g", value, decimals, length, chars, back);
    }
    std::free(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    if (in.ConsumeBool()) CheckInteger(in);
    else CheckDecimal(in);
    return 0;
}
