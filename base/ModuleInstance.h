// The module's own instance handle, saved by the DLL entry point at process
// attach; the About box and the host-version alert load the module's
// resources through it. Windows only.
#pragma once

#include <windows.h>

extern HINSTANCE moduleInstance;
