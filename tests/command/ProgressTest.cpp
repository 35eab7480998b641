// The bar's line: as wide as the terminal allows and never wider, so an
// update redraws its line instead of scrolling a new one.
#include <gtest/gtest.h>

#include <string>

#include "command/Progress.h"

namespace matteforger {
namespace {

TEST(BarLine, FitsEveryWidthAndDropsWhatDoesNotFit)
{
    const struct {
        int columns;
        bool bar, rate;
    } cases[] = {{200, true, true}, {80, true, true},   {50, true, true},   {40, true, false},
                 {32, true, false}, {28, false, false}, {20, false, false}, {8, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.columns);
        const std::string line = BarLine(56.4, 300, 120, 30, "", c.columns);
        EXPECT_LE(static_cast<int>(line.size()), c.columns - 1) << line;
        EXPECT_EQ(line.find('[') == 0, c.bar) << line;
        EXPECT_EQ(line.find("MP/s") != std::string::npos, c.rate) << line;
        if (c.columns >= 20) {
            EXPECT_NE(line.find("56/300"), std::string::npos) << line;
        }
    }
}

TEST(BarLine, TimeLeftOnlyOnceThereIsAPaceToGoBy)
{
    // A quarter done in 30 s: 1:30 to go.
    EXPECT_NE(BarLine(75, 300, 0, 30, "", 80).find("1:30 left"), std::string::npos);
    // Nothing done yet (the first run setting Wine up): no guess, and no "0:00".
    EXPECT_EQ(BarLine(0, 300, 0, 15, "", 80).find("left"), std::string::npos);
    const std::string staged = BarLine(0, 300, 0, 15, "setting Wine up, once, about 15 s", 80);
    EXPECT_NE(staged.find("setting Wine up, once, about 15 s"), std::string::npos) << staged;
    EXPECT_EQ(staged.find("left"), std::string::npos) << staged;
    // All done: nothing left to tell.
    EXPECT_EQ(BarLine(300, 300, 10, 60, "", 80).find("left"), std::string::npos);
}

}  // namespace
}  // namespace matteforger
