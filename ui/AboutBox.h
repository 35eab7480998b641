#pragma once

#include <windows.h>

#include "hostapi/HostInterface.h"

// Shows the modal About box over the host window; returns what the dialog
// returned (the About call ignores it).
INT_PTR ShowAboutBox(const host::AboutRecord* about);
