// The host's only way in: find the global state, then one dispatch.
#include "entry/FaultGuard.h"
#include "entry/HandleSuite.h"
#include "entry/Module.h"
#include "filter/FilterRun.h"
#include "filter/PluginHandle.h"
#include "ui/AboutBox.h"

using namespace host;

// Exported by name through the module definition file.
extern "C" void MF_CDECL PluginMain(int16 selector, void* paramBlock, intptr* dataSlot, int16* result);

namespace {

void OnAbout(AboutRecord* about) { ShowAboutBox(about); }

// Finds or creates the record in the block the data slot points to; null
// when it cannot be made (memFullErr already reported).
PluginGlobals* FindGlobals(FilterRecord* fr, intptr* dataSlot, int16* result)
{
    if (*dataSlot != 0) {
        auto* globals = reinterpret_cast<PluginGlobals*>(*dataSlot);
        globals->resultPtr = result;
        globals->filterRecord = fr;
        return globals;
    }
    auto* globals = static_cast<PluginGlobals*>(NewLockedBlock(sizeof(PluginGlobals)));
    if (globals == nullptr) {
        *result = memFullErr;
        return nullptr;
    }
    *dataSlot = reinterpret_cast<intptr>(globals);
    globals->resultPtr = result;
    globals->filterRecord = fr;
    InitRunState(globals);
    return globals;
}

void Dispatch(int16 selector, PluginGlobals* globals)
{
    switch (selector) {
        case filterSelectorParameters: OnParameters(globals); break;
        case filterSelectorPrepare: OnPrepare(globals); break;
        case filterSelectorStart: OnStart(globals); break;
        case filterSelectorContinue: OnContinue(globals); break;
        case filterSelectorFinish: OnFinish(globals); break;
        default: *globals->resultPtr = filterBadParameters; break;
    }
}

void HandleCall(int16 selector, void* paramBlock, intptr* dataSlot, int16* result)
{
    if (selector == filterSelectorAbout) {
        *result = noErr;
        OnAbout(static_cast<AboutRecord*>(paramBlock));
        return;
    }
    auto* fr = static_cast<FilterRecord*>(paramBlock);
    const HostKind kind = CurrentHostKind();
    const bool fireworks = kind == hostFireworks;
    PluginGlobals* globals = nullptr;
    if (fireworks) {
        globals = AcquireGlobals(result, fr, fr->handleProcs, sizeof(PluginGlobals), dataSlot, InitRunState);
        if (globals == nullptr) {
            *result = memFullErr;
            return;
        }
    } else {
        globals = FindGlobals(fr, dataSlot, result);
        if (globals == nullptr) return;
        *globals->resultPtr = noErr;
        if (kind == hostPremiere) {
            fr->wholeSize.v = fr->imageSize.v;
            fr->wholeSize.h = fr->imageSize.h;
        }
    }

    Dispatch(selector, globals);

    if (fireworks && *dataSlot != 0)
        SuiteUnlockHandle(globals->filterRecord->handleProcs, reinterpret_cast<Handle>(*dataSlot));
}

struct Call {
    int16 selector;
    void* paramBlock;
    intptr* dataSlot;
    int16* result;
};

void RunCall(void* context)
{
    auto* call = static_cast<Call*>(context);
    HandleCall(call->selector, call->paramBlock, call->dataSlot, call->result);
}

void ReportFault(void* context) { *static_cast<Call*>(context)->result = filterBadParameters; }

}  // namespace

extern "C" void MF_CDECL PluginMain(int16 selector, void* paramBlock, intptr* dataSlot, int16* result)
{
    Call call = {selector, paramBlock, dataSlot, result};
    // A fault in our code ends the call, not the host: the host is told its
    // input could not be used (guarded too: the result pointer may be bad).
    if (!RunGuarded(RunCall, &call)) RunGuarded(ReportFault, &call);
}
