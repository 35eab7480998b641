#include "entry/HandleSuite.h"

#include <cstring>

#include "base/Allocation.h"
#include "base/PluginHandle.h"

using namespace host;

namespace {

// Handles we made ourselves because the suite failed its test. The suite's
// answer may change between calls; deciding by who made the handle keeps us
// from locking or freeing one kind of handle with the other kind's routines.
// One entry per data slot that fell back; it grows as needed.
Handle* ownHandles = nullptr;
std::size_t ownCount = 0;
std::size_t ownCapacity = 0;

bool IsOwnHandle(Handle handle)
{
    if (handle == nullptr) return false;
    for (std::size_t i = 0; i < ownCount; ++i)
        if (ownHandles[i] == handle) return true;
    return false;
}

bool RememberOwnHandle(Handle handle)
{
    if (ownCount == ownCapacity) {
        const std::size_t capacity = ownCapacity == 0 ? 4 : ownCapacity * 2;
        auto* grown = static_cast<Handle*>(AllocateKept(capacity * sizeof(Handle)));
        if (grown == nullptr) return false;
        if (ownCount != 0) std::memcpy(grown, ownHandles, ownCount * sizeof(Handle));
        ReleaseKept(ownHandles);
        ownHandles = grown;
        ownCapacity = capacity;
    }
    ownHandles[ownCount++] = handle;
    return true;
}

void ForgetOwnHandle(Handle handle)
{
    for (std::size_t i = 0; i < ownCount; ++i)
        if (ownHandles[i] == handle) {
            ownHandles[i] = ownHandles[--ownCount];
            return;
        }
}

}  // namespace

bool SuitePasses(const HandleProcs* procs)
{
    return procs != nullptr && procs->handleProcsVersion == 1 &&
           static_cast<uint16>(procs->numHandleProcs) >= 7 && procs->newProc != nullptr &&
           procs->disposeProc != nullptr && procs->getSizeProc != nullptr && procs->setSizeProc != nullptr;
}

Handle SuiteNewHandle(const HandleProcs* procs, int32 size)
{
    if (SuitePasses(procs)) return procs->newProc(size);
    PluginHandle* handle = NewPluginHandle(size);
    if (handle != nullptr && !RememberOwnHandle(handle)) {
        DisposePluginHandle(handle);
        return nullptr;
    }
    return handle;
}

void SuiteDisposeHandle(const HandleProcs* procs, Handle handle)
{
    if (IsOwnHandle(handle)) {
        ForgetOwnHandle(handle);
        DisposePluginHandle(static_cast<PluginHandle*>(handle));
    } else if (SuitePasses(procs)) {
        procs->disposeProc(handle);
    }
    // A host handle whose suite no longer passes is left to the host.
}

void* SuiteLockHandle(const HandleProcs* procs, Handle handle, Boolean moveHigh)
{
    if (IsOwnHandle(handle)) return static_cast<PluginHandle*>(handle)->data;
    // A suite without lockProc cannot lock: treated as a failed lock.
    if (SuitePasses(procs) && procs->lockProc != nullptr) return procs->lockProc(handle, moveHigh);
    return nullptr;
}

void SuiteUnlockHandle(const HandleProcs* procs, Handle handle)
{
    if (IsOwnHandle(handle)) return;  // our data block stays locked
    // Without unlockProc the host's handle simply stays locked.
    if (SuitePasses(procs) && procs->unlockProc != nullptr) procs->unlockProc(handle);
}

PluginGlobals* AcquireGlobals(int16* result, FilterRecord* filterRecord, const HandleProcs* procs, int32 size,
                              intptr* dataSlot, Initialiser initialiser)
{
    if (*dataSlot != 0) {
        auto* globals = static_cast<PluginGlobals*>(
            SuiteLockHandle(procs, reinterpret_cast<Handle>(*dataSlot), true));
        if (globals == nullptr) return nullptr;
        globals->resultPtr = result;
        *globals->resultPtr = noErr;
        globals->filterRecord = filterRecord;
        return globals;
    }
    Handle handle = SuiteNewHandle(procs, size);
    if (handle == nullptr) return nullptr;
    auto* globals = static_cast<PluginGlobals*>(SuiteLockHandle(procs, handle, true));
    if (globals == nullptr) {
        SuiteDisposeHandle(procs, handle);
        return nullptr;
    }
    globals->resultPtr = result;
    *globals->resultPtr = noErr;
    globals->filterRecord = filterRecord;
    initialiser(globals);
    *dataSlot = reinterpret_cast<intptr>(handle);
    return globals;
}

void ReleaseHandleGlobals(const HandleProcs* procs, intptr* dataSlot)
{
    if (*dataSlot != 0) SuiteUnlockHandle(procs, reinterpret_cast<Handle>(*dataSlot));
}
