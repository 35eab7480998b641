#include "ui/AboutBox.h"

#include <windows.h>

#include "base/ModuleInstance.h"
#include "ui/Placement.h"
#include "ui/ResourceIds.h"

namespace {

const WORD aboutDialogId = MF_ABOUT_DIALOG_ID;
const int aboutTextId = MF_ABOUT_TEXT_ID;

// Bare line feeds: the static control breaks and centres each line. The
// parts come from the project's one version source (CMakeLists.txt).
const char aboutText[] = MF_PRODUCT_NAME "\n\n" MF_VERSION_TEXT "\n\n" MF_COPYRIGHT "\n\n" MF_DESCRIPTION;

// Moves the dialog over its parent (or the desktop) without resizing it or
// changing its Z order.
void PlaceDialogOverParent(HWND dialog);

INT_PTR CALLBACK AboutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
        case WM_INITDIALOG:
            SetDlgItemTextA(dialog, aboutTextId, aboutText);
            PlaceDialogOverParent(dialog);
            return TRUE;
        case WM_PAINT:
            UpdateWindow(dialog);
            return FALSE;
        case WM_CLOSE:
        case WM_LBUTTONDOWN:
            EndDialog(dialog, LOWORD(wParam));
            return TRUE;
        case WM_COMMAND:
            // Enter and Escape must not close the box: only a click does.
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

// What the dialog returns is of no interest to the About call.
void ShowAboutBox(const host::AboutRecord* about)
{
    HWND owner = nullptr;
    if (about != nullptr && about->platformData != nullptr)
        owner = reinterpret_cast<HWND>(about->platformData->hwnd);
    DialogBoxParamA(moduleInstance, MAKEINTRESOURCEA(aboutDialogId), owner, AboutDialogProc, 0);
}

namespace {

void PlaceDialogOverParent(HWND dialog)
{
    HWND reference = GetParent(dialog);
    if (reference == nullptr) reference = GetDesktopWindow();

    RECT client;
    GetClientRect(reference, &client);
    POINT topLeft = {client.left, client.top};
    POINT bottomRight = {client.right, client.bottom};
    ClientToScreen(reference, &topLeft);
    ClientToScreen(reference, &bottomRight);

    PlacementMetrics m;
    m.refLeft = topLeft.x;
    m.refTop = topLeft.y;
    m.refWidth = bottomRight.x - topLeft.x;
    m.refHeight = bottomRight.y - topLeft.y;
    m.buttonWidth = GetSystemMetrics(SM_CXSIZE);
    m.hasSystemMenu = (GetWindowLongA(dialog, GWL_STYLE) & WS_SYSMENU) != 0;
    RECT window;
    GetWindowRect(dialog, &window);
    m.dialogWidth = window.right - window.left;
    m.dialogHeight = window.bottom - window.top;
    m.screenWidth = GetSystemMetrics(SM_CXSCREEN);
    m.screenHeight = GetSystemMetrics(SM_CYSCREEN);

    const DialogPosition p = PlaceOverReference(m);
    SetWindowPos(dialog, nullptr, p.x, p.y, m.dialogWidth, m.dialogHeight, SWP_NOZORDER);
}

}  // namespace
