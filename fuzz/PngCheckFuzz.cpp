// The strict PNG pass on any bytes: no crash, no read past them, no leak
// (libpng's own memory included, after its longjmp). What it keeps as a
// benign warning must be one IsPngDamage calls benign; a header that
// cannot hold its rows must be damage; two passes agree; a pass told to
// stop before it starts claims no damage. The first byte's low bit asks
// for every chunk's CRC to be put right first, so the search also gets
// past the CRCs into the chunks and the compressed rows.
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "command/PngCheck.h"
#include "tests/common/FuzzSupport.h"

using namespace matteforger;

namespace {

void FixCrcs(std::vector<unsigned char>* png)
{
    std::size_t at = 8;
    while (at + 12 <= png->size()) {
        const unsigned char* p = png->data() + at;
        const std::size_t length = static_cast<std::size_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
        if (length > png->size() - at - 12) break;
        const uLong crc = crc32(0, p + 4, static_cast<uInt>(length + 4));
        for (int i = 0; i < 4; ++i) (*png)[at + 8 + length + i] = static_cast<unsigned char>(crc >> (24 - 8 * i));
        at += 12 + length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    std::vector<unsigned char> png(data + 1, data + size);
    if (data[0] & 1) FixCrcs(&png);

    const PngVerdict verdict = CheckPng("", png.data(), png.size());
    if (!verdict.warning.empty() && IsPngDamage(verdict.warning))
        Fail("kept '%s' as a warning, which is damage", verdict.warning.c_str());
    if (PngCannotHold(png.data(), png.size(), png.size()) && verdict.damage.empty())
        Fail("a header that cannot hold its rows passed");
    if (LooksLikePng(png.data(), png.size()) != (png.size() >= 8 && std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8) == 0))
        Fail("LooksLikePng disagrees with the signature");

    const PngVerdict again = CheckPng("", png.data(), png.size());
    if (again.damage != verdict.damage || again.warning != verdict.warning)
        Fail("two passes differ: '%s' / '%s'", verdict.damage.c_str(), again.damage.c_str());

    const std::atomic<bool> stop{true};
    const PngVerdict stopped = CheckPng("", png.data(), png.size(), &stop);
    if (!stopped.damage.empty() && stopped.damage != verdict.damage)
        Fail("a stopped pass claims other damage: '%s'", stopped.damage.c_str());
    return 0;
}
