// PNG files for the tests, written here with uncompressed deflate blocks so
// the inputs do not depend on the libraries the program under test uses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testpng {

// Leaves out the final inversion of CRC-32, so the result can be passed back in as `c` to go on
// with more bytes; Chunk does the inversion.
inline std::uint32_t Crc(const std::uint8_t* p, std::size_t n, std::uint32_t c = 0xFFFFFFFFu)
{
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is applied without a branch.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c;
}

inline void Put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

inline void Chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data)
{
    Put32(out, static_cast<std::uint32_t>(data.size()));
    // The checksum covers type and data but not the length, so its range starts here, after the
    // length is written.
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    Put32(out, Crc(&out[start], out.size() - start) ^ 0xFFFFFFFFu);
}

// `samples`: interleaved file values (0..255 or 0..65535), alpha last.
inline std::vector<std::uint8_t> Encode(int width, int height, int channels, int bits,
                                        const std::vector<unsigned>& samples)
{
    // Indexed by channel count, 1 to 4; entry 0 just fills the place.
    static const std::uint8_t colourType[5] = {0, 0, 4, 2, 6};
    std::vector<std::uint8_t> raw;
    std::size_t at = 0;
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);  // no row filter
        for (int i = 0; i < width * channels; ++i) {
            const unsigned v = samples[at++];
            if (bits == 16) raw.push_back(static_cast<std::uint8_t>(v >> 8));
            raw.push_back(static_cast<std::uint8_t>(v));
        }
    }
    std::vector<std::uint8_t> z = {0x78, 0x01};
    // Adler-32 over the raw rows, which the zlib wrapper needs after the last block.
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    // A stored block holds at most 65535 bytes. The 256 x 256 RGBA picture at 16 bits has 256 * (1
    // + 2048) = 524544 bytes, which makes eight full blocks and a ninth of 264. The pos == 0 test
    // gives empty data its one block.
    for (std::size_t pos = 0; pos < raw.size() || pos == 0; pos += 65535) {
        const std::size_t n = raw.size() - pos < 65535 ? raw.size() - pos : 65535;
        z.push_back(pos + n >= raw.size() ? 1 : 0);
        z.push_back(static_cast<std::uint8_t>(n));
        z.push_back(static_cast<std::uint8_t>(n >> 8));
        z.push_back(static_cast<std::uint8_t>(~n));
        z.push_back(static_cast<std::uint8_t>(~n >> 8));
        z.insert(z.end(), raw.begin() + pos, raw.begin() + pos + n);
        if (raw.empty()) break;
    }
    Put32(z, (b << 16) | a);

    std::vector<std::uint8_t> header;
    Put32(header, static_cast<std::uint32_t>(width));
    Put32(header, static_cast<std::uint32_t>(height));
    header.push_back(static_cast<std::uint8_t>(bits));
    header.push_back(colourType[channels]);
    header.push_back(0);
    header.push_back(0);
    header.push_back(0);
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Chunk(png, "IHDR", header);
    Chunk(png, "IDAT", z);
    Chunk(png, "IEND", {});
    return png;
}

}  // namespace testpng
