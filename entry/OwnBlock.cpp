/*
 * Keeps one PluginGlobals record per data slot, made on first use and pointed at the current
 * call's result and filter record each time.
 */
#include "entry/OwnBlock.h"

#include "base/LockedBlock.h"

using namespace host;

PluginGlobals* AcquireOwnBlock(int16* result, FilterRecord* filterRecord, intptr* dataSlot, Initialiser initialiser)
{
    auto* globals = reinterpret_cast<PluginGlobals*>(*dataSlot);
    const bool created = globals == nullptr;
    if (created) {
        globals = static_cast<PluginGlobals*>(NewLockedBlock(sizeof(PluginGlobals)));
        // The slot is still 0 here, so a later call tries again.
        if (globals == nullptr) return nullptr;
        *dataSlot = reinterpret_cast<intptr>(globals);
    }
    globals->resultPtr = result;
    globals->filterRecord = filterRecord;
    if (created) initialiser(globals);
    *globals->resultPtr = noErr;
    return globals;
}

void ReleaseOwnBlock(PluginGlobals*) {}
