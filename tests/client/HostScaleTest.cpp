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

TEST(FloatsOnTheHostScale, UntouchedSamplesKeepTheirFloatChangedOnesAndTheEndsAreExact)
{
    const float nearlyOpaque = 65534.0f / 65535.0f, nearlyClear = 0.25f / 32768;
    const struct {
        const char* label;
        float in;
        std::uint16_t host;  // what the plug-in left in the host's buffer
        float want;
    } cases[] = {
        {"left alone", 0.123456f, FloatToHost16(0.123456f), 0.123456f},
        {"changed", 0.75f, 1, 1.0f / 32768},
        {"made full", 0.3f, 32768, 1.0f},
        {"past full counts as full", 0.3f, 40000, 1.0f},
        // Host values at the ends are exact: a sample there is written so.
        {"16-bit 65534 given as full", nearlyOpaque, 32768, 1.0f},
        {"above 1 given as full", 1.5f, 32768, 1.0f},
        {"just above 0 given as 0", nearlyClear, 0, 0.0f},
        {"below 0 given as 0", -0.25f, 0, 0.0f},
        {"one step below full kept", 32767.4f / 32768, 32767, 32767.4f / 32768},
        {"one step above 0 kept", 0.6f / 32768, 1, 0.6f / 32768},
    };
    ASSERT_EQ(FloatToHost16(nearlyOpaque), 32768);
    ASSERT_EQ(FloatToHost16(nearlyClear), 0);
    for (const auto& c : cases) {
        float v = c.in;
        MergeBackFloat(&c.host, &v, 1);
        EXPECT_EQ(v, c.want) << c.label;
    }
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

TEST(Merge16, TheEndsOfTheHostScaleComeBackAsTheEndsOfTheFiles)
{
    // Fully opaque and fully transparent, written or left, are 65535 and 0.
    const struct {
        std::uint16_t file, host, want;
    } cases[] = {{65534, 32768, 65535}, {65535, 32768, 65535}, {65534, 40000, 65535},
                 {1, 0, 0},             {0, 0, 0},             {65534, 32767, 65534}};
    for (const auto& c : cases) {
        std::uint16_t v = c.file;
        SharedHostScale16().MergeBack(&c.host, &v, 1);
        EXPECT_EQ(v, c.want) << c.file << " given back as " << c.host;
    }
}

TEST(Opacity, EveryPixelsTransparencyIsSeenInTheSamePass)
{
    // Three RGBA pixels; the one at `at` is given `alpha`, the rest full.
    const struct {
        int at;
        unsigned alpha;
        bool opaque;
    } cases[] = {{0, 255, true}, {0, 254, false}, {2, 254, false}, {2, 0, false}};
    for (const auto& c : cases) {
        std::vector<std::uint8_t> eight(12, 7);
        for (int p = 0; p < 3; ++p) eight[p * 4 + 3] = p == c.at ? static_cast<std::uint8_t>(c.alpha) : 255;
        EXPECT_EQ(Opaque8(eight.data(), 3, 4), c.opaque) << "8-bit, pixel " << c.at << " at " << c.alpha;

        // At 16 bits after the merge: what the plug-in made full is 65535,
        // and a sample it left alone keeps its file value, 65534 too.
        const std::uint16_t alpha16 = c.alpha == 254 ? 65534 : static_cast<std::uint16_t>(c.alpha * 257);
        std::vector<std::uint16_t> file(12, 1000), host(12);
        for (int p = 0; p < 3; ++p) file[p * 4 + 3] = p == c.at ? alpha16 : 65534;
        for (std::size_t i = 0; i < file.size(); ++i) host[i] = SharedHostScale16().ToHost(file[i]);
        for (int p = 0; p < 3; ++p)
            if (p != c.at) host[p * 4 + 3] = 32768;  // made opaque
        if (c.opaque) host[c.at * 4 + 3] = 32768;
        std::vector<std::uint16_t> merged = file;
        EXPECT_EQ(SharedHostScale16().MergeBackOpaque(host.data(), file.data(), 3, 4), c.opaque)
            << "16-bit, pixel " << c.at << " at " << c.alpha;
        // The same samples as the plain merge.
        SharedHostScale16().MergeBack(host.data(), merged.data(), merged.size());
        EXPECT_EQ(file, merged);
    }
}

}  // namespace
