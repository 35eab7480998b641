// Decoded pictures into the host's layout and scale, as the command's read
// places them, and the 16-bit merge back after a run. A picture of any
// shape arrives in areas of any size (each row of an area placed on its
// own, as the library hands them over); the host buffer and the kept file
// samples are heap blocks of exactly their size, so a stray offset is
// caught. Then a stand-in plug-in changes some samples, and the merge
// must give back every untouched sample bit for bit and every changed one
// from the host scale.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "client/HostScale.h"
#include "command/HostRows.h"
#include "tests/common/FuzzSupport.h"

using namespace matteforger;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    HostRows rows;
    rows.width = in.ConsumeIntegralInRange(1, 48);
    rows.height = in.ConsumeIntegralInRange(1, 48);
    rows.planes = in.ConsumeIntegralInRange(1, 4);
    rows.bits = in.ConsumeBool() ? 16 : 8;
    const std::size_t samples = static_cast<std::size_t>(rows.width) * rows.height * rows.planes;
    const std::size_t bytes = samples * (rows.bits / 8);

    // The decoded picture, as the file has it.
    std::vector<std::uint16_t> file(samples);
    for (std::uint16_t& v : file)
        v = rows.bits == 16 ? in.ConsumeIntegral<std::uint16_t>() : in.ConsumeIntegral<std::uint8_t>();
    std::unique_ptr<std::uint8_t[]> host(new std::uint8_t[bytes]);
    std::unique_ptr<std::uint16_t[]> original(rows.bits == 16 ? new std::uint16_t[samples] : nullptr);
    std::memset(host.get(), 0xEE, bytes);
    rows.host = host.get();
    rows.original = original.get();

    // Areas across and down, each row placed from an unaligned copy.
    std::vector<int> placed(static_cast<std::size_t>(rows.width) * rows.height, 0);
    int top = 0;
    while (top < rows.height) {
        const int tall = in.ConsumeIntegralInRange(1, rows.height - top);
        int left = 0;
        while (left < rows.width) {
            const int wide = in.ConsumeIntegralInRange(1, rows.width - left);
            for (int y = top; y < top + tall; ++y) {
                std::vector<std::uint8_t> row(1 + static_cast<std::size_t>(wide) * rows.PixelBytes());
                for (int x = 0; x < wide; ++x)
                    for (int p = 0; p < rows.planes; ++p) {
                        const std::uint16_t v = file[(static_cast<std::size_t>(y) * rows.width + left + x) * rows.planes + p];
                        const std::size_t at = 1 + (static_cast<std::size_t>(x) * rows.planes + p) * (rows.bits / 8);
                        if (rows.bits == 8) row[at] = static_cast<std::uint8_t>(v);
                        else std::memcpy(&row[at], &v, 2);
                    }
                if (!rows.Place(left, y, wide, row.data() + 1)) Fail("area %d,%d %dx%d refused", left, y, wide, 1);
                for (int x = 0; x < wide; ++x) ++placed[static_cast<std::size_t>(y) * rows.width + left + x];
            }
            left += wide;
        }
        top += tall;
    }
    for (int count : placed)
        if (count != 1) Fail("a pixel placed %d times", count);

    // Outside the picture: refused, nothing written.
    const std::vector<std::uint8_t> before(host.get(), host.get() + bytes);
    std::vector<std::uint8_t> spare(static_cast<std::size_t>(rows.width + 2) * rows.PixelBytes());
    const int badX = in.ConsumeIntegralInRange(-2, rows.width + 2), badY = in.ConsumeIntegralInRange(-2, rows.height + 2);
    const int badCount = in.ConsumeIntegralInRange(-1, rows.width + 2);
    const bool inside = badX >= 0 && badY >= 0 && badCount >= 0 && badY < rows.height && badX + badCount <= rows.width;
    if (!inside && rows.Place(badX, badY, badCount, spare.data()))
        Fail("row %d,%d of %d accepted in %dx%d", badX, badY, badCount, rows.width, rows.height);
    if (!inside && std::memcmp(before.data(), host.get(), bytes) != 0) Fail("a refused row wrote");

    const HostScale16& scale = SharedHostScale16();
    for (std::size_t i = 0; i < samples; ++i) {
        if (rows.bits == 8) {
            if (host[i] != file[i]) Fail("8-bit sample %zu: %u for %u", i, host[i], file[i]);
            continue;
        }
        std::uint16_t h;
        std::memcpy(&h, host.get() + 2 * i, 2);
        if (h != FileToHost16(file[i]) || h > hostFull16) Fail("16-bit sample %zu: %u for %u", i, h, file[i]);
        if (original[i] != file[i]) Fail("kept sample %zu: %u for %u", i, original[i], file[i]);
    }
    if (rows.bits == 8) return 0;

    // A run: some samples changed to any host value (past full scale too),
    // some set to what they already were.
    auto* hostSamples = reinterpret_cast<std::uint16_t*>(host.get());
    std::vector<bool> changed(samples, false);
    while (in.remaining_bytes() > 0) {
        const std::size_t i = in.ConsumeIntegralInRange<std::size_t>(0, samples - 1);
        const std::uint16_t v = in.ConsumeIntegralInRange<std::uint16_t>(0, hostFull16 + 100);
        hostSamples[i] = v;
        changed[i] = v != FileToHost16(file[i]);
    }
    scale.MergeBack(hostSamples, original.get(), samples);
    for (std::size_t i = 0; i < samples; ++i) {
        const unsigned want = changed[i] ? HostToFile16(hostSamples[i]) : file[i];
        if (original[i] != want)
            Fail("merged sample %zu: %u, want %u (file %u, host %u)", i, original[i], want, file[i], hostSamples[i]);
    }
    return 0;
}
