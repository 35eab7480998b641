// The PE header rule that picks the worker: 32- and 64-bit libraries, and
// every way a file can fail to be one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "client/PeMachine.h"

using namespace matteforger;

namespace {

// A minimal PE image: DOS header, PE signature at 0x80, file header, the
// optional header's magic.
std::vector<std::uint8_t> Pe(std::uint16_t machine, std::uint16_t magic, bool dll)
{
    std::vector<std::uint8_t> b(512, 0);
    b[0] = 'M';
    b[1] = 'Z';
    // The little-endian offset of the PE signature; its three upper bytes stay zero from the fill.
    b[60] = 0x80;
    std::memcpy(&b[0x80], "PE\0\0", 4);
    b[0x84] = machine & 0xFF;
    b[0x85] = machine >> 8;
    // The two values differ only in 0x2000, the flag that marks a DLL.
    const std::uint16_t characteristics = dll ? 0x2102 : 0x0102;
    b[0x80 + 4 + 18] = characteristics & 0xFF;
    b[0x80 + 4 + 19] = characteristics >> 8;
    // The optional header follows the 4-byte signature and the 20-byte file header: 0x80 + 4 + 20
    // = 0x98. Its magic is 0x10B for 32-bit images and 0x20B for 64-bit ones.
    b[0x98] = magic & 0xFF;
    b[0x99] = magic >> 8;
    return b;
}

// The expected reason is only a part of the message, and an empty one matches any, so the accepted
// cases don't check it. PrintTo makes googletest show the label instead of the bytes.
struct PeCase {
    const char* label;
    std::vector<std::uint8_t> bytes;
    PeMachine want;
    const char* why;
    friend void PrintTo(const PeCase& c, std::ostream* os) { *os << c.label; }
};

class PeHeader : public testing::TestWithParam<PeCase> {};

TEST_P(PeHeader, PicksTheWorker)
{
    const PeCase& c = GetParam();
    std::string why;
    EXPECT_EQ(ReadPeMachine(c.bytes.data(), c.bytes.size(), &why), c.want);
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
}

// A sound 32-bit library whose signature offset alone is replaced. In the 512-byte image 5000 lies
// outside; 500 lies inside, but 500 + 24 bytes of signature and file header end at 524; and
// 0xFFFFFFF0 + 24 would wrap to 8 in 32-bit arithmetic and seem to fit.
std::vector<std::uint8_t> Pointing(std::uint32_t at)
{
    std::vector<std::uint8_t> b = Pe(0x14C, 0x10B, true);
    std::memcpy(&b[60], &at, 4);
    return b;
}

// The labels become test names, so each must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PeHeader,
    testing::Values(PeCase{"Dll32", Pe(0x14C, 0x10B, true), PeMachine::x86, ""},
                    PeCase{"Dll64", Pe(0x8664, 0x20B, true), PeMachine::x64, ""},
                    PeCase{"Program", Pe(0x14C, 0x10B, false), PeMachine::unknown, "not a plug-in library"},
                    PeCase{"Arm64", Pe(0xAA64, 0x20B, true), PeMachine::unknown, "machine 0xaa64"},
                    PeCase{"MachineAndMagicDisagree", Pe(0x8664, 0x10B, true), PeMachine::unknown, "machine 0x8664"},
                    PeCase{"Text", std::vector<std::uint8_t>(100, 'x'), PeMachine::unknown, "no MZ header"},
                    PeCase{"Short", std::vector<std::uint8_t>{'M', 'Z'}, PeMachine::unknown, "no MZ header"},
                    PeCase{"PointerPastTheEnd", Pointing(5000), PeMachine::unknown, "no PE header"},
                    PeCase{"PointerNearTheEnd", Pointing(500), PeMachine::unknown, "no PE header"},
                    PeCase{"HugePointer", Pointing(0xFFFFFFF0u), PeMachine::unknown, "no PE header"}),
    [](const testing::TestParamInfo<PeCase>& i) { return std::string(i.param.label); });

}  // namespace
