// Colours as a user writes them: #rrggbb, #rgb or a CSS colour name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace matteforger {

// 0xRRGGBB, or false with the reason.
bool ParseColour(const std::string& text, std::uint32_t* rgb, std::string* error);
std::string HexColour(std::uint32_t rgb);
std::size_t NamedColourCount();

}  // namespace matteforger
