// Where the About box goes over its reference window: pure arithmetic on
// window metrics, in screen pixels.
#pragma once

struct PlacementMetrics {
    int refLeft, refTop;       // reference client area, top-left in screen coordinates
    int refWidth, refHeight;
    int dialogWidth, dialogHeight;  // the dialog's window rectangle
    int buttonWidth;           // SM_CXSIZE
    bool hasSystemMenu;        // WS_SYSMENU in the dialog's style
    int screenWidth, screenHeight;
};

struct DialogPosition {
    int x, y;
};

// Centred horizontally (shifted left by a title-bar button, two thirds of
// one without a system menu), a third of the free height above; pulled back
// only where it would run past the right or bottom screen edge.
DialogPosition PlaceOverReference(const PlacementMetrics& m);
