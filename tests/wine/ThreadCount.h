// Threads of this process, as the system lists them.
#pragma once

#include <windows.h>
#include <tlhelp32.h>

inline int ThreadsOfThisProcess()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
    CloseHandle(snapshot);
    return count;
}

// Sets an environment variable for the scope of a test (null: unset).
struct ScopedSetting {
    const char* name;
    ScopedSetting(const char* n, const char* value) : name(n) { SetEnvironmentVariableA(name, value); }
    ~ScopedSetting() { SetEnvironmentVariableA(name, nullptr); }
};
