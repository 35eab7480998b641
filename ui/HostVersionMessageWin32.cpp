#include <windows.h>

#include "base/ModuleInstance.h"
#include "ui/HostVersionAlert.h"
#include "ui/PascalText.h"
#include "ui/ResourceIds.h"

namespace {

const host::int16 hostVersionAlertId = 16990;
const host::int16 hostVersionStringId = MF_HOST_VERSION_STRING_ID;

// Shows string `stringId` of the module with ^1 and ^2 replaced by the given
// texts, as a warning box; returns MessageBoxA's answer, or 0 when the
// alert id is 0 and nothing is shown.
int ShowHostVersionMessage(HINSTANCE instance, HWND owner, host::int16 alertId, host::int16 stringId,
                           const Str255* param1, const Str255* param2)
{
    if (alertId == 0) return 0;
    // 255 as the size: at most 254 characters and the NUL.
    char text[256] = {};
    int loaded = 0;
    if (stringId > 0) loaded = LoadStringA(instance, static_cast<UINT>(stringId), text, 255);
    ComposeAlertText(text, loaded, param1, param2, text);
    return MessageBoxA(owner, text, nullptr, MB_ICONWARNING);
}

}  // namespace

void ShowHostVersionAlert()
{
    Str255 version = {};
    FormatDecimal(version, 3.0, 1);
    ShowHostVersionMessage(moduleInstance, nullptr, hostVersionAlertId, hostVersionStringId, &version, nullptr);
}
