// 16-bit samples between picture files and the host scale.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "client/HostScale.h"

using matteforger::FileToHost16;
using matteforger::HostToFile16;

namespace {

// GoogleTest finds PrintTo by argument-dependent lookup, so a failing case shows its label rather
// than the raw bytes of the struct.
struct Pair {
    const char* label;
    unsigned file, host;
    friend void PrintTo(const Pair& p, std::ostream* os) { *os << p.label; }
};

class HostScaleFixedPoints : public testing::TestWithParam<Pair> {};

TEST_P(HostScaleFixedPoints, MapToEachOther)
{
    EXPECT_EQ(FileToHost16(GetParam().file), GetParam().host);
    EXPECT_EQ(HostToFile16(GetParam().host), GetParam().file);
}

INSTANTIATE_TEST_SUITE_P(Points, HostScaleFixedPoints,
                         testing::Values(Pair{"Zero", 0, 0}, Pair{"Full", 65535, 32768},
                                         // 16384 * 65535 / 32768 = 32767.5: the tie goes up
                                         Pair{"HalfTieUp", 32768, 16384}, Pair{"OneStep", 2, 1},
                                         Pair{"LastStep", 65533, 32767}),
                         [](const testing::TestParamInfo<Pair>& info) { return std::string(info.param.label); });

// The trip is exact in this order only: 65536 file values share 32769 host values, so file values
// 1 and 2 both become host 1 and cannot both come back.
TEST(HostScale, EveryHostValueSurvivesTheTripOutAndBack)
{
    int bad = 0;
    // The short circuit counts mismatches alone, and the first five are reported, so a broken
    // conversion does not flood the log.
    for (unsigned h = 0; h <= 32768; ++h)
        if (FileToHost16(HostToFile16(h)) != h && ++bad <= 5) ADD_FAILURE() << "host value " << h;
    EXPECT_EQ(bad, 0);
}

TEST(HostScale, FileValuesGoToTheNearestHostValue)
{
    int bad = 0;
    for (unsigned v = 0; v <= 65535; ++v) {
        const double exact = v * 32768.0 / 65535.0;
        const unsigned h = FileToHost16(v);
        if (std::fabs(h - exact) > 0.5 && ++bad <= 5) ADD_FAILURE() << "file value " << v << " gave " << h;
    }
    EXPECT_EQ(bad, 0);
}

// The one exact tie, host 16384 at 32767.5, passes here whichever way it is rounded; HalfTieUp
// pins the direction.
TEST(HostScale, HostValuesGoToTheNearestFileValue)
{
    int bad = 0;
    for (unsigned h = 0; h <= 32768; ++h) {
        const double exact = h * 65535.0 / 32768.0;
        const unsigned v = HostToFile16(h);
        if (std::fabs(v - exact) > 0.5 && ++bad <= 5) ADD_FAILURE() << "host value " << h << " gave " << v;
    }
    EXPECT_EQ(bad, 0);
}

// Without a clamp 40000 * 65535 / 32768 would be about 79999, beyond 16 bits.
TEST(HostScale, AboveFullScaleIsFull) { EXPECT_EQ(HostToFile16(40000), 65535u); }

}  // namespace
