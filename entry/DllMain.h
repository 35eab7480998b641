// The module's Windows entry point, exported as DLLMain.
#pragma once

#include <windows.h>

extern "C" BOOL WINAPI DLLMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
