// The host's only way in: the portable call inside the one catch-all.
#include "base/Allocation.h"
#include "entry/Call.h"
#include "entry/FaultGuard.h"

using namespace host;

// Exported by name through the module definition file.
extern "C" void MF_CDECL PluginMain(int16 selector, void* paramBlock, intptr* dataSlot, int16* result);

namespace {

struct Call {
    int16 selector;
    void* paramBlock;
    intptr* dataSlot;
    int16* result;
    CallState state;
};

void RunCall(void* context)
{
    auto* call = static_cast<Call*>(context);
    HandleCall(call->selector, call->paramBlock, call->dataSlot, call->result, &call->state);
}

void ReleaseState(void* context) { ReleaseCallState(&static_cast<Call*>(context)->state); }

void ReportFault(void* context) { *static_cast<Call*>(context)->result = filterBadParameters; }

}  // namespace

extern "C" void MF_CDECL PluginMain(int16 selector, void* paramBlock, intptr* dataSlot, int16* result)
{
    Call call = {selector, paramBlock, dataSlot, result, {}};
    if (RunGuarded(RunCall, &call)) return;
    // A fault in our code ends the call, not the host. What the call held
    // goes back (its work memory, the host's handle unlocked), then the host
    // is told its input could not be used. Each step guarded on its own: the
    // record or the result pointer may be what faulted.
    ReleaseCallWork();
    RunGuarded(ReleaseState, &call);
    RunGuarded(ReportFault, &call);
}
