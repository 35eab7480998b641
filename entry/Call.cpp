/*
 * Takes one call from the host through its whole course: check the pointers, acquire the globals,
 * run the handler for the selector, release the globals. The kind of host decides where the
 * globals live, and CallState remembers that kind so that the release matches the acquire. The
 * about call stands apart and touches no globals.
 */
#include "entry/Call.h"

#include "entry/HandleSuite.h"
#include "entry/OwnBlock.h"
#include "filter/FilterRun.h"
#include "ui/AboutBox.h"

using namespace host;

namespace {

void OnAbout(const AboutRecord* about) { ShowAboutBox(about); }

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

}  // namespace

PluginGlobals* AcquireCallState(CallState* state, FilterRecord* filterRecord, intptr* dataSlot, int16* result)
{
    // Fails before `state` is touched, so its globals pointer stays as the caller set it.
    if (filterRecord == nullptr || dataSlot == nullptr) {
        *result = filterBadParameters;
        return nullptr;
    }
    state->kind = CurrentHostKind();
    PluginGlobals* globals =
        state->kind == hostFireworks
            ? AcquireGlobals(result, filterRecord, filterRecord->handleProcs, sizeof(PluginGlobals), dataSlot,
                             InitRunState)
            : AcquireOwnBlock(result, filterRecord, dataSlot, InitRunState);
    // Replaces whatever result the acquire left, so the host sees a memory error for a failure on
    // either path.
    if (globals == nullptr) {
        *result = memFullErr;
        return nullptr;
    }
    state->globals = globals;
    state->dataSlot = dataSlot;
    return globals;
}

void ReleaseCallState(CallState* state)
{
    PluginGlobals* globals = state->globals;
    if (globals == nullptr) return;
    // Cleared before the release, so a second call with the same state returns above instead of
    // releasing twice.
    state->globals = nullptr;
    // The handle procs are reached through the globals, so they are read here while the block
    // still exists.
    if (state->kind == hostFireworks) ReleaseHandleGlobals(globals->filterRecord->handleProcs, state->dataSlot);
    else ReleaseOwnBlock(globals);
}

void HandleCall(int16 selector, void* paramBlock, intptr* dataSlot, int16* result, CallState* state)
{
    if (result == nullptr) return;  // nowhere to answer
    // Must come before the cast below: for this selector the block is an AboutRecord, and reading
    // it as a FilterRecord would misread memory. It also works with a null data slot.
    if (selector == filterSelectorAbout) {
        *result = noErr;
        OnAbout(static_cast<const AboutRecord*>(paramBlock));
        return;
    }
    auto* fr = static_cast<FilterRecord*>(paramBlock);
    PluginGlobals* globals = AcquireCallState(state, fr, dataSlot, result);
    if (globals == nullptr) return;
    // Done before Dispatch so that the handlers find the image's own size in wholeSize on this
    // host, whatever the host had put there.
    if (state->kind == hostPremiere) {
        fr->wholeSize.v = fr->imageSize.v;
        fr->wholeSize.h = fr->imageSize.h;
    }
    Dispatch(selector, globals);
    ReleaseCallState(state);
}
