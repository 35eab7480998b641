// PNG files in and out. Reading goes through stb_image, which keeps every
// layout apart (gray, gray + alpha, RGB, RGBA) at 8 and 16 bits. Writing
// 8-bit pictures goes through stb_image_write; it has no 16-bit writer, so
// 16-bit pictures go through the Windows Imaging Component's PNG encoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mfapply {

// Samples as the file holds them, interleaved, alpha last.
struct Picture {
    int width = 0;
    int height = 0;
    int channels = 0;  // 1 gray, 2 gray + alpha, 3 RGB, 4 RGBA
    int bits = 8;      // 8 or 16
    std::vector<std::uint16_t> samples;
};

bool ReadFileBytes(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* error);

// Writes a temporary file beside `path` and moves it over `path` only once
// it is complete; on failure nothing is left behind.
bool WriteFileReplacing(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string* error);

bool DecodePng(const std::vector<std::uint8_t>& bytes, Picture* picture, std::string* error);

// `note` says when the file's layout differs from the picture's (the
// encoder has no 16-bit gray + alpha, so such a picture is stored as RGBA).
bool EncodePng(const Picture& picture, std::vector<std::uint8_t>* bytes, std::string* note, std::string* error);

}  // namespace mfapply
