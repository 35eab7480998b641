/*
 * Computes the dialog's top-left corner one axis at a time, from the given metrics alone.
 */
#include "ui/Placement.h"

DialogPosition PlaceOverReference(const PlacementMetrics& m)
{
    const int correction = m.hasSystemMenu ? m.buttonWidth : m.buttonWidth - m.buttonWidth / 3;

    int freeX = m.refWidth - m.dialogWidth;
    if (freeX < 0) freeX = 0;
    int x = m.refLeft + freeX / 2 - correction;
    if (x + m.dialogWidth > m.screenWidth) {
        x = m.screenWidth - m.dialogWidth;
        // A dialog wider than the screen would get a negative x here; it starts at the left edge
        // instead.
        if (x < 0) x = 0;
    }

    int freeY = m.refHeight - m.dialogHeight;
    if (freeY < 0) freeY = 0;
    int y = m.refTop + freeY / 3;
    if (y + m.dialogHeight > m.screenHeight) {
        y = m.screenHeight - m.dialogHeight;
        if (y < 0) y = 0;
    }
    return {x, y};
}
