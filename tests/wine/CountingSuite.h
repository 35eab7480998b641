// A passing host handle suite with one handle that counts what is made of
// it: how many handles were asked for, locks and unlocks.
#pragma once

#include "hostapi/HostInterface.h"

struct CountingSuite {
    static inline char data[256];
    static inline int made = 0, locks = 0, unlocks = 0;
    static host::Handle MF_CDECL New(host::int32 size)
    {
        ++made;
        return size <= static_cast<host::int32>(sizeof data) ? data : nullptr;
    }
    static void MF_CDECL Dispose(host::Handle) {}
    static host::int32 MF_CDECL Size(host::Handle) { return sizeof data; }
    static host::OSErr MF_CDECL SetSize(host::Handle, host::int32) { return host::memFullErr; }
    static host::Ptr MF_CDECL Lock(host::Handle, host::Boolean)
    {
        ++locks;
        return data;
    }
    static void MF_CDECL Unlock(host::Handle) { ++unlocks; }
    host::HandleProcs procs = {1, 8, New, Dispose, Size, SetSize, Lock, Unlock, nullptr, nullptr};
};
