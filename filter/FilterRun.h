// The filter's side of the host protocol: one request, one pass.
#pragma once

#include "filter/Conversion.h"
#include "filter/PluginGlobals.h"

// The filter's parameter block: the data of a 2-byte PluginHandle kept in
// the record's parameters field, which the host keeps between runs.
struct ParameterBlock {
    host::int16 amount;  // 10 when created; only travels with the handle
};

void InitRunState(PluginGlobals* globals);
void OnParameters(PluginGlobals* globals);
void OnPrepare(PluginGlobals* globals);
void OnStart(PluginGlobals* globals);
void OnContinue(PluginGlobals* globals);
void OnFinish(PluginGlobals* globals);

// The conversion of this call's delivered pixels over workRect, with the
// host's colours on the scale this host uses.
ConversionJob ConversionJobFor(const PluginGlobals* globals, bool showProgress);

// Writes a rectangle given as left, top, right, bottom; ignores a null one.
void SetRectangle(host::Rect* rect, host::int16 left, host::int16 top, host::int16 right,
                  host::int16 bottom);
