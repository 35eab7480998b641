// The filter's side of the host protocol: one request, one pass.
#pragma once

#include "entry/Globals.h"

void InitRunState(PluginGlobals* globals);
void OnParameters(PluginGlobals* globals);
void OnPrepare(PluginGlobals* globals);
void OnStart(PluginGlobals* globals);
void OnContinue(PluginGlobals* globals);
void OnFinish(PluginGlobals* globals);

// Writes a rectangle given as left, top, right, bottom; ignores a null one.
void SetRectangle(host::Rect* rect, host::int16 left, host::int16 top, host::int16 right,
                  host::int16 bottom);
