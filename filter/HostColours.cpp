/*
 * Brings the host's 16-bit colours to 0..1, choosing the divisor by the host kind or by comparing
 * the components with the record's byte colours.
 */
#include "filter/HostColours.h"

using namespace host;

namespace {

bool MatchesBytes(const RGBColor& colour, const FilterColor& bytes)
{
    const uint16 components[3] = {colour.red, colour.green, colour.blue};
    for (int c = 0; c < 3; ++c)
        if (components[c] > 255 || components[c] != bytes[c]) return false;
    return true;
}

}  // namespace

bool ColoursOnByteScale(const FilterRecord& fr)
{
    return MatchesBytes(fr.foreground, fr.foreColor) && MatchesBytes(fr.background, fr.backColor);
}

HostColours NormaliseHostColours(const FilterRecord& fr, HostKind kind)
{
    // One factor serves both colours: 255 becomes 1.0 on the byte scale but about 0.0039 on the
    // 16-bit one.
    const double factor = kind == hostFireworks || ColoursOnByteScale(fr) ? 1.0 / 255.0 : 1.0 / 65535.0;
    const RGBColor& f = fr.foreground;
    const RGBColor& b = fr.background;
    return {{f.red * factor, f.green * factor, f.blue * factor}, {b.red * factor, b.green * factor, b.blue * factor}};
}
