// The request rectangles as the plug-in leaves them when it wants nothing
// more: all four coordinates of each set to 0.
#pragma once

#include "hostapi/HostInterface.h"

namespace requests {

inline bool IsCleared(const host::Rect& r) { return r.top == 0 && r.left == 0 && r.bottom == 0 && r.right == 0; }

inline bool AllCleared(const host::FilterRecord& fr)
{
    return IsCleared(fr.inRect) && IsCleared(fr.outRect) && IsCleared(fr.maskRect);
}

}  // namespace requests
