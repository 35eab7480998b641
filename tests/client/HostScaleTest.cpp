// Samples on the host scale: floats rounded onto it, and the merges back
// that keep what the plug-in left alone exactly as the file had it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "client/HostScale.h"

using namespace matteforger;

namespace {

TEST(FloatsOnTheHostScale, RoundToNearestTiesUpAndClamp)
{
    const struct {
        float v;
        unsigned want;
    } cases[] = {{-1.0f, 0},
                 {0.0f, 0},
                 {std::nanf(""), 0},
                 {0.4999f / 32768, 0},
                 {0.5f / 32768, 1},  // a tie goes up
                 {1.5f / 32768, 2},
                 {0.5f, 16384},
                 {32767.49f / 32768, 32767},
                 {1.0f, 32768},
                 {2.0f, 32768}};
    for (const auto& c : cases) EXPECT_EQ(FloatToHost16(c.v), c.want) << c.v;
}

TEST(FloatsOnTheHostScale, UntouchedSamplesKeepTheirFloatChangedOnesAreExact)
{
    float samples[] = {0.123456f, 1.5f, -0.25f, 0.75f, 0.3f};
    const std::uint16_t host[] = {FloatToHost16(0.123456f), 32768, 0, 1, 32768};
    // 1.5 and -0.25 are given as 32768 and 0 and come back as they were.
    MergeBackFloat(host, samples, 5);
    EXPECT_EQ(samples[0], 0.123456f);
    EXPECT_EQ(samples[1], 1.5f);
    EXPECT_EQ(samples[2], -0.25f);
    EXPECT_EQ(samples[3], 1.0f / 32768);
    EXPECT_EQ(samples[4], 1.0f);
    // Every host value survives the way back and in again.
    for (unsigned h = 0; h <= 32768; ++h) {
        float v = 0.9f;
        const std::uint16_t in = static_cast<std::uint16_t>(h);
        MergeBackFloat(&in, &v, 1);
        ASSERT_EQ(FloatToHost16(v), h);
    }
}

TEST(Merge16, UntouchedSamplesKeepTheirFileValueChangedOnesComeBack)
{
    static const HostScale16 scale;
    std::mt19937 random(7);
    std::vector<std::uint16_t> file(70000), host(70000), want(70000);
    for (std::size_t i = 0; i < file.size(); ++i) {
        file[i] = static_cast<std::uint16_t>(i < 65536 ? i : random());
        const bool touched = i % 3 == 0;
        host[i] = touched ? static_cast<std::uint16_t>(random() % 32769) : scale.ToHost(file[i]);
        // A touched sample set to what it already was is indistinguishable
        // from one left alone: it keeps its own value too.
        want[i] = touched && host[i] != scale.ToHost(file[i]) ? static_cast<std::uint16_t>(HostToFile16(host[i]))
                                                               : file[i];
    }
    scale.MergeBack(host.data(), file.data(), file.size());
    EXPECT_EQ(file, want);
    EXPECT_EQ(scale.ToFile(40000), 65535);  // past full scale counts as full
}

}  // namespace
