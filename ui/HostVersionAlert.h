#pragma once

#include <windows.h>

#include "hostapi/HostInterface.h"
#include "ui/PascalText.h"

// True when the host offers advanceState; otherwise warns the user that the
// host is too old and answers false.
bool CheckAdvanceStateSupport(host::AdvanceStateProc advanceState, HINSTANCE instance);

// Shows string `stringId` of the module with ^1 and ^2 replaced by the given
// texts, as a warning box; returns MessageBoxA's answer, or 0 when the
// alert id is 0 and nothing is shown.
int ShowHostVersionMessage(HINSTANCE instance, HWND owner, host::int16 alertId, host::int16 stringId,
                           const Str255* param1, const Str255* param2);
