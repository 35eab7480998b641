#include "filter/HostColours.h"

HostColours NormaliseHostColours(const host::RGBColor& foreground, const host::RGBColor& background,
                                 HostKind kind)
{
    const double factor = kind == hostFireworks ? 1.0 / 255.0 : 1.0 / 65535.0;
    return {{foreground.red * factor, foreground.green * factor, foreground.blue * factor},
            {background.red * factor, background.green * factor, background.blue * factor}};
}
