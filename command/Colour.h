// Colours as a user writes them: #rrggbb, #rgb, rgb() or a CSS colour name,
// in any case. The filter's colours are opaque: a form with an alpha is
// taken only when the alpha is full, and `transparent` never.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace matteforger {

// 0xRRGGBB, or false with the reason.
bool ParseColour(const std::string& text, std::uint32_t* rgb, std::string* error);
std::string HexColour(std::uint32_t rgb);
// The CSS colour names, in order: what the parser takes and completion offers.
std::vector<std::string> ColourNames();

}  // namespace matteforger
