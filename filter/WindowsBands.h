// The final map's bands on Windows threads, and the settings read from the
// environment. Only the seam is declared here, for tests.
#pragma once

#include <windows.h>

struct MapPlatform;
// The runner on Windows threads. The plug-in installs it as it loads; a
// program that links the filter floor itself installs it with this.
const MapPlatform* WindowsMapPlatform();

// Every worker thread is made through this; tests make it fail.
extern HANDLE(WINAPI* createBandThread)(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD,
                                        LPDWORD);

// Runs a band thread's work under the module's fault guard (set by the entry
// point's guard; null: unguarded). False when a fault ended it early.
extern bool (*guardBandThread)(void (*body)(void*), void* context);
