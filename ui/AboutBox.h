#pragma once

#include <windows.h>

#include "hostapi/HostInterface.h"

// Shows the modal About box over the host window; returns what the dialog
// returned (the About call ignores it).
INT_PTR ShowAboutBox(const host::AboutRecord* about);

INT_PTR CALLBACK AboutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Moves the dialog over its parent (or the desktop) without resizing it or
// changing its Z order.
void PlaceDialogOverParent(HWND dialog);
