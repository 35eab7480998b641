// Hosts that leave things out, lie about geometry or call out of order.
// Each row states the answer the plug-in gives; none may crash the host.
#include <functional>
#include <string>
#include <vector>

#include "DialogWatch.h"
#include "PluginFixture.h"
#include "tests/common/Requests.h"

using namespace host;

namespace {

// Picks how far a row checks the picture: converted compares every sample with the reference
// conversion, unchanged wants the samples as they were before the run, and anything checks only
// the result code, as in the RowBytesZero row.
enum class Expect { converted, unchanged, anything };

struct RunRow {
    std::string label;
    int16 mode;
    int planes;
    int width, height;
    // Called for every row after the test has set the mode and colours, so it has the last word on
    // the options. It must hold a function, since calling an empty std::function throws; rows with
    // nothing to change pass `none`.
    std::function<void(hostkit::HostOptions&)> tweak;
    int16 result;
    Expect output;
};

// GoogleTest finds this by argument-dependent lookup and prints the label for the parameter in its
// failure messages.
void PrintTo(const RunRow& r, std::ostream* os) { *os << r.label; }

std::vector<RunRow> RunRows()
{
    auto none = [](hostkit::HostOptions&) {};
    // Arguments come in the record's order: top, left, bottom, right, the last two exclusive. The
    // inner lambda outlives this call, so it has to capture the four numbers by value.
    auto rect = [](int16 top, int16 left, int16 bottom, int16 right) {
        return [=](hostkit::HostOptions& o) { o.filterRect = {top, left, bottom, right}; };
    };
    // The limit rows turn on 16-bit arithmetic. In HeightWrapsPast16Bits the height is 32767 -
    // (-32768) = 65535, which reads as -1 in an int16, so the rectangle counts as empty.
    // RectAtTheBottomLimit covers just row 32766, and RectAtTheRightLimit just columns 32765 and
    // 32766.
    std::vector<RunRow> rows = {
        {"NoAbortProc", plugInModeRGBColor, 4, 30, 9, [](hostkit::HostOptions& o) { o.withAbort = false; }, noErr,
         Expect::converted},
        {"NoProgressProc", plugInModeRGBColor, 4, 30, 9, [](hostkit::HostOptions& o) { o.withProgress = false; },
         noErr, Expect::converted},
        {"NoPlatformData", plugInModeGrayScale, 2, 30, 9,
         [](hostkit::HostOptions& o) { o.withPlatformData = false; }, noErr, Expect::converted},
        {"RowBytesZero", plugInModeRGBColor, 4, 7, 3, [](hostkit::HostOptions& o) { o.rowBytes = 0; }, noErr,
         Expect::anything},
        {"OddRowBytes16", plugInModeGray16, 2, 13, 5, [](hostkit::HostOptions& o) { o.rowPadding = 1; }, noErr,
         Expect::converted},
        {"OddRowBytes8", plugInModeRGBColor, 3, 13, 5, [](hostkit::HostOptions& o) { o.rowPadding = 3; }, noErr,
         Expect::converted},
        {"EmptyRectTopIsBottom", plugInModeRGBColor, 4, 10, 10, rect(5, 2, 5, 9), noErr, Expect::unchanged},
        {"EmptyRectLeftIsRight", plugInModeRGBColor, 4, 10, 10, rect(2, 5, 9, 5), noErr, Expect::unchanged},
        {"InvertedRect", plugInModeRGBColor, 4, 10, 10, rect(8, 8, 2, 2), noErr, Expect::unchanged},
        // The plug-in asks for the whole (padded) rectangle: 16 GiB no host
        // has room for, so advanceState answers memFullErr and it passes it on.
        {"RectOverTheWhole16BitRange", plugInModeRGBColor, 4, 10, 10, rect(-32768, -32768, 32767, 32767), memFullErr,
         Expect::unchanged},
        {"HeightWrapsPast16Bits", plugInModeGrayScale, 2, 3, 10, rect(-32768, 0, 32767, 3), noErr, Expect::unchanged},
        {"RowOf32767Pixels", plugInModeRGBColor, 4, 32767, 1, none, noErr, Expect::converted},
        {"RectAtTheBottomLimit", plugInModeGrayScale, 2, 3, 32767, rect(32766, 0, 32767, 3), noErr,
         Expect::converted},
        {"RectAtTheRightLimit", plugInModeGray16, 2, 32767, 2, rect(0, 32765, 2, 32767), noErr, Expect::converted},
    };
    // Every mode number, known or not, with 0, 1 and 2 planes.
    const int16 modes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, -1, 99, 32767};
    // Adds 21 modes times 3 plane counts, 63 rows. Labels become test names, which must be unique
    // and allow no minus sign, so mode -1 with 2 planes is ModeMinus1Planes2. With 0 planes there
    // is no sample to compare, and the row tests the result code alone.
    for (int planes = 0; planes <= 2; ++planes)
        for (int16 mode : modes)
            rows.push_back({std::string("Mode") + (mode < 0 ? "Minus" : "") + std::to_string(mode < 0 ? -mode : mode) +
                                "Planes" + std::to_string(planes),
                            mode, planes, 11, 4, none, noErr, Expect::converted});
    return rows;
}

class HostileRun : public testing::TestWithParam<RunRow> {};

TEST_P(HostileRun, AnswersAndLeavesTheHostRunning)
{
    const RunRow& row = GetParam();
    const int bps = reference::IsSixteenBit(row.mode) ? 2 : 1;
    hostkit::Image image = GradientImage(row.width, row.height, row.planes, bps);
    // The run writes into `image` itself, so this copy is the source for both kinds of comparison.
    const hostkit::Image original = image;
    hostkit::HostOptions options;
    options.imageMode = row.mode;
    // Foreground and background differ in every channel, so a mix-up between the two colours can
    // show in the output.
    options.foreground = {65535, 0, 30000};
    options.background = {0, 40000, 65535};
    row.tweak(options);
    hostkit::Session session(ThePlugin().Entry());
    session.Prepare(&image, options);
    // Not an ASSERT: the samples are still compared when the result code is wrong.
    EXPECT_EQ(session.Run(), row.result);

    if (row.output == Expect::unchanged) {
        EXPECT_EQ(image.samples, original.samples);
    }
    if (row.output != Expect::converted) return;
    // The rectangle is taken from the session's record, because many rows never set one in the
    // options. At most 3 differing samples are reported for a row.
    EXPECT_EQ(ReferenceMismatches(original, image, options, session.Record().filterRect, false, 3), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileRun, testing::ValuesIn(RunRows()),
                         [](const testing::TestParamInfo<RunRow>& info) { return info.param.label; });

// ---- Calls out of order, and buffers taken away ----------------------------

TEST(HostileCalls, OutOfOrderAndMissingBuffers)
{
    struct Step {
        int16 selector;
        int16 result;
    };
    struct Row {
        const char* label;
        // Leaves the plug-in's data in the slot. That changes the answer to a Continue without
        // Start: noErr from a fresh slot, filterBadParameters here.
        bool earlierRun;                     // a whole run under the same slot first
        std::function<void(FilterRecord&)> before;  // applied after Start, if the row starts
        std::vector<Step> steps;
    } rows[] = {
        {"Continue without Start, fresh slot", false, nullptr, {{filterSelectorContinue, noErr}}},
        {"Continue without Start, stale size from an earlier run", true, nullptr,
         {{filterSelectorContinue, filterBadParameters}}},
        {"Continue twice", false, nullptr,
         {{filterSelectorStart, noErr}, {filterSelectorContinue, noErr}, {filterSelectorContinue, noErr}}},
        {"Start twice", false, nullptr,
         {{filterSelectorStart, noErr}, {filterSelectorStart, noErr}, {filterSelectorContinue, noErr}}},
        {"Finish first, then Prepare after Continue", false, nullptr,
         {{filterSelectorFinish, noErr},
          {filterSelectorStart, noErr},
          {filterSelectorContinue, noErr},
          {filterSelectorPrepare, noErr},
          {filterSelectorParameters, noErr}}},
        {"outData taken away", false, [](FilterRecord& fr) { fr.outData = nullptr; },
         {{filterSelectorStart, noErr}, {filterSelectorContinue, filterBadParameters}}},
        {"both buffers taken away", false,
         [](FilterRecord& fr) {
             fr.inData = nullptr;
             fr.outData = nullptr;
         },
         {{filterSelectorStart, noErr}, {filterSelectorContinue, filterBadParameters}}},
    };
    // Each row has its own image and session, so no slot or buffer carries over from the row
    // before.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        hostkit::Image image = GradientImage(20, 6, 4, 1);
        hostkit::Session session(ThePlugin().Entry());
        if (row.earlierRun) {
            session.Prepare(&image, {});
            // The row makes no sense unless this first run succeeds, so a failure ends the test.
            ASSERT_EQ(session.Run(), noErr);
        }
        session.Prepare(&image, {});
        for (const Step& step : row.steps) {
            // Runs right before Continue and not before Start, so Start still sees the record
            // intact and answers noErr, and it is Continue that meets the null pointers.
            if (step.selector == filterSelectorContinue && row.before) row.before(session.Record());
            EXPECT_EQ(session.Call(step.selector), step.result) << "selector " << step.selector;
        }
        // Holds for a refused Continue too: it must leave no request standing in the record. The
        // row that ends with another selector is exempt.
        if (row.steps.back().selector == filterSelectorContinue) {
            EXPECT_TRUE(requests::AllCleared(session.Record()));
        }
    }
}

TEST(HostileCalls, AboutWithoutARecordOrPlatformData)
{
    struct Row {
        const char* label;
        bool record;
        bool platformData;
    } rows[] = {{"no record at all", false, false}, {"a record without platform data", true, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        AboutRecord about = {};
        about.platformData = nullptr;
        intptr slot = 0;
        // Starts at a value other than noErr, so the check below passes only if the plug-in writes
        // the result.
        int16 result = -1;
        // Has to exist before the entry call, which does not return while the box is open.
        dialogwatch::DialogCloser closer;  // on a screen the box waits for a click
        ThePlugin().Entry()(filterSelectorAbout, row.record ? &about : nullptr, &slot, &result);
        EXPECT_EQ(result, noErr);
        EXPECT_EQ(slot, 0);
    }
}

TEST(HostileCalls, NoRecordOrNoDataSlot)
{
    // Nothing the plug-in can work with: the call fails, the host goes on.
    const int16 selectors[] = {filterSelectorParameters, filterSelectorPrepare, filterSelectorStart,
                               filterSelectorContinue, filterSelectorFinish, 6};
    for (int16 selector : selectors) {
        SCOPED_TRACE("selector " + std::to_string(selector));
        hostkit::Image image = GradientImage(5, 5, 4, 1);
        hostkit::Session session(ThePlugin().Entry());
        session.Prepare(&image, {});
        // Starts as noErr, so the plug-in must write the error itself.
        int16 result = 0;
        ThePlugin().Entry()(selector, nullptr, &session.DataSlot(), &result);
        EXPECT_EQ(result, filterBadParameters) << "no FilterRecord";
        // Whatever the slot holds now serves the next proper call.
        EXPECT_EQ(session.Call(filterSelectorPrepare), noErr);

        // Reset, or the error left by the call without a record would satisfy the next check.
        result = 0;
        ThePlugin().Entry()(selector, &session.Record(), nullptr, &result);
        EXPECT_EQ(result, filterBadParameters) << "no data slot";
    }
}

}  // namespace
