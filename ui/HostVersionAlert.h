// The warning a host without advanceState gets. The test is portable; the
// message box is Windows only (HostVersionMessageWin32.cpp).
#pragma once

#include "hostapi/HostInterface.h"

// True when the host offers advanceState; otherwise warns the user that the
// host is too old and answers false.
bool CheckAdvanceStateSupport(host::AdvanceStateProc advanceState);

// Shows the module's host-version message naming the version it needs.
void ShowHostVersionAlert();
