// Which scale the host's colours are on, read from the record.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "filter/HostColours.h"

using namespace host;

namespace {

struct Bytes {
    unsigned char b[4];
};

FilterRecord Record(RGBColor fore, RGBColor back, Bytes foreBytes, Bytes backBytes)
{
    FilterRecord fr = {};
    fr.foreground = fore;
    fr.background = back;
    for (int i = 0; i < 4; ++i) {
        fr.foreColor[i] = foreBytes.b[i];
        fr.backColor[i] = backBytes.b[i];
    }
    return fr;
}

// A full host's mode-native byte for a component on 0..65535.
unsigned char Native(unsigned v) { return static_cast<unsigned char>(std::lround(v * 255.0 / 65535.0)); }

struct Case {
    const char* label;
    RGBColor fore, back;
    Bytes foreBytes, backBytes;
    bool byteScale;
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }
};

class ColourScaleTable : public testing::TestWithParam<Case> {};

TEST_P(ColourScaleTable, ReadsTheRecord)
{
    const Case& c = GetParam();
    const FilterRecord fr = Record(c.fore, c.back, c.foreBytes, c.backBytes);
    EXPECT_EQ(ColoursOnByteScale(fr), c.byteScale);
    const double byRecord = c.byteScale ? 1.0 / 255.0 : 1.0 / 65535.0;
    for (HostKind kind : {hostOther, hostPhotoshop, hostPremiere, hostAfterEffects, hostFireworks}) {
        // Fireworks reads 0..255 by its name, whatever the record.
        const double factor = kind == hostFireworks ? 1.0 / 255.0 : byRecord;
        const HostColours h = NormaliseHostColours(fr, kind);
        EXPECT_EQ(h.fore[0], c.fore.red * factor) << kind;
        EXPECT_EQ(h.fore[2], c.fore.blue * factor) << kind;
        EXPECT_EQ(h.back[1], c.back.green * factor) << kind;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Records, ColourScaleTable,
    testing::Values(
        // Full hosts: components on 0..65535, the mode-native bytes rounded from them.
        Case{"PhotoshopLikeRGB", {51400, 7710, 65535}, {2570, 65535, 23130},
             {{Native(51400), Native(7710), Native(65535), 0}}, {{Native(2570), Native(65535), Native(23130), 0}},
             false},
        Case{"PhotoshopLikeNearBlack", {255, 128, 1}, {0, 0, 0}, {{Native(255), Native(128), Native(1), 0}},
             {{0, 0, 0, 0}}, false},
        Case{"PhotoshopLikeGrayByte", {257 * 90, 257 * 90, 257 * 90}, {0, 0, 0}, {{90, 0, 0, 0}}, {{0, 0, 0, 0}},
             false},
        // Hosts that leave the bytes zero.
        Case{"ForeColorLeftZero", {200, 30, 255}, {10, 255, 90}, {{0, 0, 0, 0}}, {{0, 0, 0, 0}}, false},
        Case{"ForeColorLeftZeroFullScale", {65535, 0, 0}, {0, 0, 65535}, {{0, 0, 0, 0}}, {{0, 0, 0, 0}}, false},
        // Black passes on either scale, where both scales give the same mix.
        Case{"Black", {0, 0, 0}, {0, 0, 0}, {{0, 0, 0, 0}}, {{0, 0, 0, 0}}, true},
        Case{"WhiteFullScale", {65535, 65535, 65535}, {65535, 65535, 65535}, {{255, 255, 255, 0}},
             {{255, 255, 255, 0}}, false},
        Case{"WhiteByteScale", {255, 255, 255}, {255, 255, 255}, {{255, 255, 255, 255}}, {{255, 255, 255, 255}}, true},
        Case{"Every255WithNativeBytes", {255, 255, 255}, {255, 255, 255}, {{1, 1, 1, 0}}, {{1, 1, 1, 0}}, false},
        // The library host: components and bytes 0..255 alike, byte 3 0xFF, in RGB and gray.
        Case{"LibraryHostRecord", {200, 30, 255}, {10, 255, 90}, {{200, 30, 255, 0xFF}}, {{10, 255, 90, 0xFF}}, true},
        Case{"LibraryHostDefaults", {255, 255, 255}, {0, 0, 0}, {{255, 255, 255, 0xFF}}, {{0, 0, 0, 0xFF}}, true},
        // The GIMP host: components x257, bytes 0..255.
        Case{"GimpHostRecord", {200 * 257, 30 * 257, 255 * 257}, {10 * 257, 255 * 257, 90 * 257},
             {{200, 30, 255, 0xFF}}, {{10, 255, 90, 0xFF}}, false},
        // One component or byte off: no match.
        Case{"OneByteDiffers", {200, 30, 255}, {10, 255, 90}, {{200, 30, 255, 0}}, {{10, 255, 91, 0}}, false},
        Case{"ForegroundOnlyMatches", {200, 30, 255}, {10, 255, 90}, {{200, 30, 255, 0}}, {{0, 0, 0, 0}}, false},
        Case{"Component256", {256, 0, 0}, {0, 0, 0}, {{0, 0, 0, 0}}, {{0, 0, 0, 0}}, false}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.label); });

// No full host changes behaviour: whatever one component is on 0..65535,
// with the bytes a full host writes for it (rounded RGB, or a gray byte),
// or left zero, only zero reads as the byte scale.
TEST(ColourScale, FullHostsNeverReadAsBytesButForBlack)
{
    enum Layout { rgbBytes, grayByte, zeroBytes };
    for (int layout : {rgbBytes, grayByte, zeroBytes})
        for (int which = 0; which < 6; ++which)
            for (unsigned v = 0; v <= 65535; ++v) {
                uint16 c[6] = {0, 0, 0, 0, 0, 0};
                c[which] = static_cast<uint16>(v);
                Bytes fb = {{0, 0, 0, 0}}, bb = {{0, 0, 0, 0}};
                for (int i = 0; i < 3; ++i) {
                    if (layout == rgbBytes) {
                        fb.b[i] = Native(c[i]);
                        bb.b[i] = Native(c[3 + i]);
                    }
                }
                if (layout == grayByte) {
                    fb.b[0] = Native(c[0]);
                    bb.b[0] = Native(c[3]);
                }
                const FilterRecord fr = Record({c[0], c[1], c[2]}, {c[3], c[4], c[5]}, fb, bb);
                if (ColoursOnByteScale(fr) != (v == 0)) {
                    ADD_FAILURE() << "layout " << layout << " component " << which << " value " << v;
                    return;
                }
            }
}

// A byte-scale host is read as one for every colour it can pass.
TEST(ColourScale, ByteHostsReadAsBytesForEveryValue)
{
    for (int which = 0; which < 6; ++which)
        for (unsigned v = 0; v <= 255; ++v) {
            uint16 c[6] = {17, 0, 255, 128, 64, 1};
            c[which] = static_cast<uint16>(v);
            Bytes fb = {{static_cast<unsigned char>(c[0]), static_cast<unsigned char>(c[1]),
                         static_cast<unsigned char>(c[2]), 0xFF}};
            Bytes bb = {{static_cast<unsigned char>(c[3]), static_cast<unsigned char>(c[4]),
                         static_cast<unsigned char>(c[5]), 0xFF}};
            EXPECT_TRUE(ColoursOnByteScale(Record({c[0], c[1], c[2]}, {c[3], c[4], c[5]}, fb, bb)))
                << which << " " << v;
        }
}

}  // namespace
