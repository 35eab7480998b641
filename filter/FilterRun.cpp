/*
 * Carries out the host's calls as one request and one pass. OnStart asks for the whole filter
 * rectangle on all planes and has the host deliver it through advanceState; OnContinue converts
 * the delivered pixels over the workRect that OnStart left, then empties the request. Outcomes go
 * back through resultPtr, and the parameter handle stays in the host's record.
 */
#include "filter/FilterRun.h"

#include "base/HostKind.h"
#include "base/PluginHandle.h"
#include "filter/Conversion.h"
#include "ui/HostVersionAlert.h"

using namespace host;

namespace {

// 1.0 in 16.16 fixed point: input and mask are requested unscaled.
const Fixed fixedOne = 0x10000;
const int16 paddingValue = 255;
const int16 initialAmount = 10;

// Empty rectangles tell the host that no more pixels are wanted, which ends its continue calls.
void EmptyRequests(FilterRecord* fr)
{
    SetRectangle(&fr->inRect, 0, 0, 0, 0);
    SetRectangle(&fr->outRect, 0, 0, 0, 0);
    SetRectangle(&fr->maskRect, 0, 0, 0, 0);
}

}  // namespace

void SetRectangle(Rect* rect, int16 left, int16 top, int16 right, int16 bottom)
{
    if (rect == nullptr) return;
    rect->left = left;
    rect->top = top;
    rect->right = right;
    rect->bottom = bottom;
}

void InitRunState(PluginGlobals* globals)
{
    FilterRecord* fr = globals->filterRecord;
    fr->supportsPadding = false;
    // A handle already in the record is kept with its amount; only a missing one is created.
    if (fr->parameters != nullptr) return;
    PluginHandle* handle = NewPluginHandle(sizeof(ParameterBlock));
    if (handle == nullptr) {
        *globals->resultPtr = memFullErr;
        return;
    }
    static_cast<ParameterBlock*>(handle->data)->amount = initialAmount;
    fr->parameters = handle;
}

void OnParameters(PluginGlobals* globals) { InitRunState(globals); }

void OnPrepare(PluginGlobals* globals)
{
    globals->filterRecord->bufferSpace = 0;
    globals->filterRecord->maxSpace = 0;
}

void OnStart(PluginGlobals* globals)
{
    FilterRecord* fr = globals->filterRecord;
    *globals->resultPtr = noErr;
    if (!CheckAdvanceStateSupport(fr->advanceState)) {
        *globals->resultPtr = userCanceledErr;
        EmptyRequests(fr);
        return;
    }
    InitRunState(globals);
    fr->inputRate = fixedOne;
    fr->maskRate = fixedOne;
    fr->outLoPlane = 0;
    fr->inLoPlane = 0;
    // Planes count from 0 and the high one is included: 3 planes request 0 to 2.
    fr->outHiPlane = static_cast<int16>(fr->planes - 1);
    fr->inHiPlane = fr->outHiPlane;
    fr->inputPadding = paddingValue;
    fr->outputPadding = paddingValue;
    fr->maskPadding = paddingValue;
    fr->inRect = fr->filterRect;
    fr->outRect = fr->inRect;
    fr->maskRect = fr->inRect;
    // Buffer coordinates start at the request's top left corner, so a filterRect from left 100 to
    // right 350 becomes 0 to 250.
    globals->workRect.top = 0;
    globals->workRect.left = 0;
    globals->workRect.right = static_cast<int16>(fr->filterRect.right - fr->filterRect.left);
    globals->workRect.bottom = static_cast<int16>(fr->filterRect.bottom - fr->filterRect.top);
    *globals->resultPtr = fr->advanceState();
    // On success the rectangles stay set for OnContinue; on failure the host's code stays in
    // resultPtr and the request is withdrawn.
    if (*globals->resultPtr == noErr) return;
    EmptyRequests(fr);
}

ConversionJob ConversionJobFor(const PluginGlobals* globals, bool showProgress)
{
    return ConversionJobFromRecord(*globals->filterRecord, globals->workRect, CurrentHostKind(), showProgress);
}

void OnContinue(PluginGlobals* globals)
{
    FilterRecord* fr = globals->filterRecord;
    // An empty rectangle skips the conversion, but the request is still emptied below.
    if (fr->filterRect.top != fr->filterRect.bottom && fr->filterRect.left != fr->filterRect.right) {
        // A pass that succeeds leaves the result as the call found it.
        const OSErr result = ConvertTransparencyToMask(ConversionJobFor(globals, true));
        if (result != noErr) *globals->resultPtr = result;
    }
    EmptyRequests(fr);
}

void OnFinish(PluginGlobals*) {}
