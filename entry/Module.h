// Module-wide Windows values and the DLL entry point.
#pragma once

#include <windows.h>

// The module's own instance handle, saved at process attach; the About box
// and the host-version alert load the module's resources through it.
extern HINSTANCE moduleInstance;

extern "C" BOOL WINAPI DLLMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
