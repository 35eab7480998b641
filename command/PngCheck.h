// A strict pass over a PNG file with libpng's own checks on. libvips 8.14
// reads PNG through libpng but turns the Adler-32 check off and CRC errors
// into warnings it does not act on, so a damaged file would be filtered as
// if it were whole: this pass, run beside the load, refuses it instead.
#pragma once

#include <cstddef>
#include <string>

namespace matteforger {

// What CheckPng says of a file that ends early.
extern const char* const truncatedText;

bool LooksLikePng(const unsigned char* head, std::size_t size);

// Reads every row and the end of the file; false with libpng's reason.
// Either `path` names the file or `data`/`size` hold its bytes.
bool CheckPng(const std::string& path, const unsigned char* data, std::size_t size, std::string* error);

}  // namespace matteforger
