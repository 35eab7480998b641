// A strict pass over a PNG file with libpng's own checks on. libvips 8.14
// reads PNG through libpng but turns the Adler-32 check off and CRC errors
// into warnings it does not act on, so a damaged file would be filtered as
// if it were whole: this pass, run beside the load, refuses it instead.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace matteforger {

// What CheckPng says of a file that ends early.
extern const char* const truncatedText;

bool LooksLikePng(const unsigned char* head, std::size_t size);

// True when the header at `head` (the file's first 33 bytes or more)
// declares more image data than `fileSize` bytes could inflate to: deflate
// expands at most 1032 to 1, so such a file has to end early. Costs no
// decoding, so a few kilobytes that promise 30000 x 30000 are refused
// before anything is reserved for them.
bool PngCannotHold(const unsigned char* head, std::size_t headSize, std::uint64_t fileSize);

// True when what libpng reported means the pixels cannot be trusted: a bad
// CRC anywhere, anything about a critical chunk or the image data, a
// truncation. False for what only touches an ancillary chunk (an ICC
// profile libpng knows to be wrong, a malformed text or colour chunk),
// which libpng itself drops or reads as it is.
bool IsPngDamage(const std::string& message);

struct PngVerdict {
    std::string damage;   // empty when the file is whole
    std::string warning;  // the first benign warning, if there was one
};

// Reads every row and the end of the file, and stops at the first damage.
// Either `path` names the file or `data`/`size` hold its bytes. `stop`,
// when given and set, ends the pass early with no verdict of damage.
PngVerdict CheckPng(const std::string& path, const unsigned char* data, std::size_t size,
                    const std::atomic<bool>* stop = nullptr);

}  // namespace matteforger
