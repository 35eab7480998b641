// The About box. Windows only in its definition; declared without Windows
// types so the dispatch above can be built and tested natively.
#pragma once

#include "hostapi/HostInterface.h"

// Shows the modal About box over the host window named by the record's
// platform data (the desktop without one); returns when it is closed.
void ShowAboutBox(const host::AboutRecord* about);
