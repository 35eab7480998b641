// One host call, as the entry point makes it, without the fault guard:
// the About call on its own; every other call acquires the global state,
// applies the Premiere fix-up, dispatches once and releases the state.
// Portable: the Windows shell around it is PluginMainWin32.cpp.
#pragma once

#include "base/HostKind.h"
#include "filter/PluginGlobals.h"

// What a call holds between the acquire and the release, kept by the
// caller so that a call cut short can still be released.
struct CallState {
    PluginGlobals* globals = nullptr;  // null: nothing held
    host::intptr* dataSlot = nullptr;
    HostKind kind = hostOther;         // read once per call
};

void HandleCall(host::int16 selector, void* paramBlock, host::intptr* dataSlot, host::int16* result,
                CallState* state);

// The one place the state is found. No record or no data slot answers
// filterBadParameters, for every selector; a store that cannot be had
// answers memFullErr. Null in both cases, and nothing is held.
PluginGlobals* AcquireCallState(CallState* state, host::FilterRecord* filterRecord, host::intptr* dataSlot,
                                host::int16* result);

// Gives back what the call holds (under Fireworks: unlocks the handle). Once
// only: a second release finds nothing held.
void ReleaseCallState(CallState* state);
