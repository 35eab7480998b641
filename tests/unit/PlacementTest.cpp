// The About box's place over its reference window, from the metrics alone.
#include <gtest/gtest.h>

#include "ui/Placement.h"

namespace {

// Takes the reference window by its edges and stores width and height. The dialog is 300 by 200
// unless a test changes it.
PlacementMetrics Metrics(int left, int top, int right, int bottom, bool systemMenu = false)
{
    PlacementMetrics m;
    m.refLeft = left;
    m.refTop = top;
    m.refWidth = right - left;
    m.refHeight = bottom - top;
    m.dialogWidth = 300;
    m.dialogHeight = 200;
    m.buttonWidth = 18;
    m.hasSystemMenu = systemMenu;
    m.screenWidth = 1024;
    m.screenHeight = 768;
    return m;
}

// The first case gives x = 100 + (800 - 300) / 2 - 12 = 338 and y = 50 + (600 - 200) / 3 = 183. A
// reference smaller than the dialog adds no free space, so its own edge is the start.
TEST(Placement, OverTheReferenceOnA1024By768Screen)
{
    struct Case {
        const char* label;
        PlacementMetrics metrics;
        int x, y;
    } cases[] = {
        {"fits: centred less two thirds of a button, a third of the free height", Metrics(100, 50, 900, 650), 338, 183},
        {"system menu: the whole button width", Metrics(100, 50, 900, 650, true), 332, 183},
        {"runs past right and bottom: pulled back to the edges", Metrics(800, 600, 1200, 900), 724, 568},
        {"no owner: the desktop", Metrics(0, 0, 1024, 768), 350, 189},
        {"narrower than the dialog at the left edge: the negative correction", Metrics(0, 0, 200, 100), -12, 0},
        {"above and left of the screen: used as computed", Metrics(-500, -400, -100, -300), -462, -400},
    };
    for (const Case& c : cases) {
        const DialogPosition p = PlaceOverReference(c.metrics);
        EXPECT_EQ(p.x, c.x) << c.label;
        EXPECT_EQ(p.y, c.y) << c.label;
    }
}

TEST(Placement, ADialogLargerThanTheScreenClampsToTheOrigin)
{
    // Pulling back to the right edge would give 1024 - 1100 = -76, so that step stops at 0.
    // Negative positions that need no pulling back are kept, as in the case above.
    PlacementMetrics m = Metrics(600, 500, 1000, 700);
    m.dialogWidth = 1100;
    m.dialogHeight = 800;
    const DialogPosition p = PlaceOverReference(m);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
}

TEST(Placement, CorrectionIsTheButtonLessAThirdCutTowardZero)
{
    // The third is cut, not rounded: 17 / 3 is 5, so the shift is 12, where rounding would give
    // 11.
    struct Case {
        int button;
        int shift;
    } cases[] = {{18, 12}, {17, 12}, {16, 11}, {2, 2}, {1, 1}, {0, 0}};
    for (const Case& c : cases) {
        // With this reference the uncorrected centre is x = 350.
        PlacementMetrics m = Metrics(100, 50, 900, 650);
        m.buttonWidth = c.button;
        EXPECT_EQ(PlaceOverReference(m).x, 350 - c.shift) << "SM_CXSIZE " << c.button;
    }
}

}  // namespace
