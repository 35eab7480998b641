// The filter's side of the host protocol: one request, one pass.
#pragma once

#include "entry/Globals.h"
#include "filter/Conversion.h"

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
