#pragma once

#include <windows.h>

#include "hostapi/HostInterface.h"

// True when the host offers advanceState; otherwise warns the user that the
// host is too old and answers false.
bool CheckAdvanceStateSupport(host::AdvanceStateProc advanceState, HINSTANCE instance);
