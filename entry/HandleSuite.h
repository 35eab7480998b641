// Global state in a host handle (Fireworks), with our own handles standing in
// when the host's handle suite does not pass the test.
#pragma once

#include "entry/OwnBlock.h"

// The host's suite passes: version 1, at least 7 procedures (count taken as
// unsigned), and new, dispose, getSize and setSize all present.
bool SuitePasses(const host::HandleProcs* procs);

host::Handle SuiteNewHandle(const host::HandleProcs* procs, host::int32 size);
void SuiteDisposeHandle(const host::HandleProcs* procs, host::Handle handle);
void* SuiteLockHandle(const host::HandleProcs* procs, host::Handle handle, host::Boolean moveHigh);
void SuiteUnlockHandle(const host::HandleProcs* procs, host::Handle handle);

// Finds or creates PluginGlobals in the handle the data slot holds, locked
// for this call, with the result cleared before the initialiser runs on a
// new record; null when no handle could be made or locked.
PluginGlobals* AcquireGlobals(host::int16* result, host::FilterRecord* filterRecord,
                              const host::HandleProcs* procs, host::int32 size, host::intptr* dataSlot,
                              Initialiser initialiser);

// Unlocks the handle the data slot holds; the record is not used after this.
void ReleaseHandleGlobals(const host::HandleProcs* procs, host::intptr* dataSlot);
