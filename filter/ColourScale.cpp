/*
 * Picks the divisor for host colours, 255 or 65535, by comparing the 16-bit components with the
 * byte colours.
 */
#include "filter/ColourScale.h"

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

double ColourFactor(const FilterRecord& fr, HostKind kind)
{
    // The || binds tighter than ?:, so either condition alone selects 1/255.
    return kind == hostFireworks || ColoursOnByteScale(fr) ? 1.0 / 255.0 : 1.0 / 65535.0;
}
