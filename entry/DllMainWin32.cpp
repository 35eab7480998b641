#include "entry/DllMain.h"

#include "base/ModuleInstance.h"
#include "entry/HostIdentity.h"

extern "C" BOOL WINAPI DLLMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) moduleInstance = instance;

    // Worked out completely on the stack, then stored once: a reader on the
    // host's thread sees the old or the new value, nothing in between.
    char path[256];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    const HostKind kind = HostKindOfModulePath(path, sizeof path, length);
    hostKind.store(kind, std::memory_order_relaxed);
    return TRUE;
}

// The runtime's start-up code calls DllMain; the exported name is DLLMain.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    return DLLMain(instance, reason, reserved);
}
