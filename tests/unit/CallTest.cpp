// The filter protocol through the portable call the entry point makes:
// dispatch, the global state, the parameter block, Start's requests, the
// Continue pass and what each host kind changes. No Wine, no fault guard.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Allocation.h"
#include "base/PluginHandle.h"
#include "filter/FilterRun.h"
#include "tests/unit/NativeEdges.h"
#include "entry/Call.h"
#include "tests/common/Requests.h"
#include "tests/unit/NativeEntry.h"
#include "tests/unit/RecordingSuite.h"

using namespace host;
using native::Host;
using native::ScopedHostKind;

namespace {

// Reads the slot as the record's own address, so it fits host kinds that keep the record there
// directly. Under Fireworks the slot holds a handle whose data is the record, and this cast would
// read the handle instead. An empty slot gives a null pointer.
const PluginGlobals* RecordOf(Host& h) { return reinterpret_cast<const PluginGlobals*>(h.Slot()); }

// ---- Dispatch ----------------------------------------------------------------

TEST(Dispatch, EachSelectorOnAFreshSlot)
{
    struct Case {
        const char* label;
        int16 selector;
        int16 result;
    } cases[] = {
        {"Parameters", filterSelectorParameters, noErr},
        {"Prepare", filterSelectorPrepare, noErr},
        {"Start", filterSelectorStart, noErr},
        {"Continue", filterSelectorContinue, noErr},
        {"Finish", filterSelectorFinish, noErr},
        {"6", 6, filterBadParameters},
        {"255", 255, filterBadParameters},
        {"-1", -1, filterBadParameters},
        {"-32768", -32768, filterBadParameters},
    };
    // A new Host per row means that no selector leans on an earlier call: Continue and Finish must
    // answer noErr here with no Start before them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Host h(25, 10);
        EXPECT_EQ(h.Call(c.selector), c.result);
        // This holds for the refused selectors too. 6, 255, -1 and -32768 answer
        // filterBadParameters, yet the record has been created by then, because the state is
        // acquired before the selector is judged.
        EXPECT_NE(h.Slot(), 0) << "the record is created on any first filter call";
        // Creation ran InitRunState on this record.
        EXPECT_NE(h.Parameters(), nullptr);
        EXPECT_EQ(h.Record().supportsPadding, 0);
        EXPECT_EQ(RecordOf(h)->filterRecord, &h.Record());
    }
}

TEST(Dispatch, PrepareAsksForNoMemory)
{
    Host h(25, 10);
    // Nonzero values go in first, so the zeros checked below can only have been written by the
    // call.
    h.Record().bufferSpace = 1234;
    h.Record().maxSpace = 5678;
    EXPECT_EQ(h.Call(filterSelectorPrepare), noErr);
    EXPECT_EQ(h.Record().bufferSpace, 0);
    EXPECT_EQ(h.Record().maxSpace, 0);
}

TEST(Dispatch, AboutShowsTheBoxAndLeavesTheSlotEmpty)
{
    Host h(25, 10);
    AboutRecord about = {};
    // Starts at a value other than noErr, so the check below proves that the call wrote its
    // answer. HandleCall is used directly because About passes an AboutRecord where the other
    // selectors pass a FilterRecord.
    int16 result = -1;
    CallState state;
    // The counter is shared by all tests in the process, so the test compares it with its value
    // before the call and not with a fixed number.
    const int before = edges::shown.aboutBoxes;
    HandleCall(filterSelectorAbout, &about, &h.Slot(), &result, &state);
    EXPECT_EQ(result, noErr);
    EXPECT_EQ(edges::shown.aboutBoxes, before + 1);
    EXPECT_EQ(edges::shown.lastAbout, &about);
    EXPECT_EQ(h.Slot(), 0);
    // An ordinary call after About still finds an empty slot and creates the record there, so
    // About leaves nothing behind that would hinder the filter calls.
    EXPECT_EQ(h.Call(filterSelectorFinish), noErr);
    EXPECT_NE(h.Slot(), 0);
}

TEST(Dispatch, RecordStaysAtOneAddressAcrossCallsAndRuns)
{
    Host h(25, 10);
    ASSERT_EQ(h.Run(), noErr);
    // The address is taken after a complete run, Finish included. The second run must find the
    // same record, so Finish may neither free nor move it.
    const intptr slot = h.Slot();
    // workRect still holds the last run's size.
    EXPECT_EQ(RecordOf(h)->workRect.bottom, 10);
    EXPECT_EQ(RecordOf(h)->workRect.right, 25);
    h.NewRun();
    ASSERT_EQ(h.Run(), noErr);
    EXPECT_EQ(h.Slot(), slot);
}

// Nothing to work with: the same answer for every selector, from the check
// where the state is acquired, and nothing is created or touched.
TEST(Dispatch, NoRecordOrNoDataSlotAnswersTheSameForEverySelector)
{
    for (HostKind kind : {hostOther, hostFireworks, hostPremiere}) {
        ScopedHostKind scoped(kind);
        const int16 selectors[] = {filterSelectorParameters, filterSelectorPrepare, filterSelectorStart,
                                   filterSelectorContinue, filterSelectorFinish, 6, -1};
        for (int16 selector : selectors) {
            SCOPED_TRACE("kind " + std::to_string(kind) + ", selector " + std::to_string(selector));
            // Both states of the slot are tried: still empty, and already holding a record made by
            // a Finish call. A refusal must leave either one exactly as it was.
            for (bool existing : {false, true}) {
                Host h(5, 5);
                if (existing) {
                    ASSERT_EQ(h.Call(filterSelectorFinish), noErr);
                }
                const intptr slot = h.Slot();
                const int blocks = edges::LiveLockedBlocks();
                // Zero is noErr, so a call that returned without writing its answer would fail the
                // check. It is set again before the second call because the first one has already
                // left filterBadParameters in it.
                int16 result = 0;
                CallState state;
                HandleCall(selector, nullptr, &h.Slot(), &result, &state);
                EXPECT_EQ(result, filterBadParameters) << "no FilterRecord";
                EXPECT_EQ(h.Slot(), slot);
                result = 0;
                HandleCall(selector, &h.Record(), nullptr, &result, &state);
                EXPECT_EQ(result, filterBadParameters) << "no data slot";
                // The count was taken after the optional Finish call, so a record made by that
                // call is already in it. Any difference would come from the two refused calls.
                EXPECT_EQ(edges::LiveLockedBlocks(), blocks) << "nothing made";
                EXPECT_EQ(state.globals, nullptr) << "nothing held";
                EXPECT_EQ(h.Call(filterSelectorPrepare), noErr) << "the next proper call is served";
            }
        }
    }
}

// No memory for the record: memFullErr, no handler, the slot stays empty,
// and the next call with memory proceeds.
TEST(Dispatch, NoMemoryForTheRecord)
{
    // Returning true refuses the allocation, whatever its size. The object is static because
    // allocationObserver keeps a pointer to it.
    static const AllocationObserver refuseAll = {[](std::size_t) { return true; }, [](void*, std::size_t) {},
                                                 [](void*) {}};
    Host h(25, 10);
    // Prepare sets bufferSpace to 0, so 77 surviving the failed call shows that the handler never
    // ran. The 0 after the second call shows that it then did.
    h.Record().bufferSpace = 77;
    allocationObserver = &refuseAll;
    EXPECT_EQ(h.Call(filterSelectorPrepare), memFullErr);
    // The observer is global state. It has to be removed before the retry, and before later tests,
    // or their allocations would be refused as well.
    allocationObserver = nullptr;
    EXPECT_EQ(h.Record().bufferSpace, 77);
    EXPECT_EQ(h.Slot(), 0);
    EXPECT_EQ(h.Call(filterSelectorPrepare), noErr);
    EXPECT_EQ(h.Record().bufferSpace, 0);
}

// ---- Parameter block --------------------------------------------------------

TEST(ParameterBlock, CreatedOnceAndKeptByTheHost)
{
    Host h(25, 10);
    ASSERT_EQ(h.Call(filterSelectorParameters), noErr);
    auto* handle = static_cast<PluginHandle*>(h.Record().parameters);
    ASSERT_NE(handle, nullptr);
    // The tag is read with an explicit length of four, so the comparison does not depend on a
    // terminating zero.
    EXPECT_EQ(std::string(handle->tag, 4), "OTOF");
    auto* block = static_cast<ParameterBlock*>(handle->data);
    EXPECT_EQ(block->amount, 10);
    // 42 differs from the initial 10, so a run that made a new block or filled this one with
    // defaults again would show up below.
    block->amount = 42;
    h.NewRun();
    ASSERT_EQ(h.Run(), noErr);
    EXPECT_EQ(h.Parameters(), handle);
    EXPECT_EQ(block->amount, 42);
}

// ---- Start -------------------------------------------------------------------

TEST(Start, RequestsAllPlanesOfTheWholeRectangle)
{
    Host h(25, 10);
    // The order is top, left, bottom, right. The three request rectangles repeat these
    // coordinates, while workRect is moved to the origin: 9 - 2 gives bottom 7 and 20 - 3 gives
    // right 17.
    h.Record().filterRect = {2, 3, 9, 20};
    ASSERT_EQ(h.Call(filterSelectorStart), noErr);
    const FilterRecord& fr = h.Record();
    EXPECT_EQ(h.Events(), std::vector<std::string>{"advance"});
    EXPECT_EQ(fr.inputRate, 0x10000);
    EXPECT_EQ(fr.maskRate, 0x10000);
    EXPECT_EQ(fr.inLoPlane, 0);
    EXPECT_EQ(fr.outLoPlane, 0);
    // Plane numbers are inclusive, so 0 to 3 asks for four planes in one request.
    EXPECT_EQ(fr.inHiPlane, 3);
    EXPECT_EQ(fr.outHiPlane, 3);
    EXPECT_EQ(fr.inputPadding, 255);
    EXPECT_EQ(fr.outputPadding, 255);
    EXPECT_EQ(fr.maskPadding, 255);
    EXPECT_EQ(fr.supportsPadding, 0);
    for (const Rect* r : {&fr.inRect, &fr.outRect, &fr.maskRect}) {
        EXPECT_EQ(r->top, 2);
        EXPECT_EQ(r->left, 3);
        EXPECT_EQ(r->bottom, 9);
        EXPECT_EQ(r->right, 20);
    }
    EXPECT_EQ(RecordOf(h)->workRect.bottom, 7);
    EXPECT_EQ(RecordOf(h)->workRect.right, 17);
}

TEST(Start, FailurePathsEmptyTheRequests)
{
    struct Case {
        const char* label;
        bool withAdvanceState;
        int16 advanceResult;
        int16 result;
        std::vector<std::string> events;
        int alerts;
        bool initRan;  // InitRunState (and the request fields) happened
    } cases[] = {
        {"no advanceState", false, noErr, userCanceledErr, {}, 1, false},
        {"advanceState answers memFullErr", true, memFullErr, memFullErr, {"advance"}, 0, true},
        {"advanceState answers its own code", true, -30101, -30101, {"advance"}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Host h(25, 10);
        h.Answers().advanceResult = c.advanceResult;
        // A record already exists, so Start's own InitRunState is what shows.
        ASSERT_EQ(h.Call(filterSelectorFinish), noErr);
        if (!c.withAdvanceState) h.Record().advanceState = nullptr;
        // Each field gets a value that Start would change: InitRunState sets supportsPadding to 0,
        // the request setup sets inputRate to 0x10000, and the rectangles are not empty. What
        // remains afterwards shows how far Start came.
        h.Record().supportsPadding = 1;
        h.Record().inputRate = 0;
        h.Record().inRect = h.Record().outRect = h.Record().maskRect = {1, 1, 5, 5};
        const int alerts = edges::shown.hostVersionAlerts;
        // Without advanceState, Start gives up before InitRunState, shows one alert and answers
        // userCanceledErr. With it, Start fills in the request and passes on whatever code
        // advanceState returned. The rectangles end up cleared on both paths, so a failed Start
        // leaves no request standing.
        EXPECT_EQ(h.Call(filterSelectorStart), c.result);
        EXPECT_EQ(h.Events(), c.events);
        EXPECT_EQ(edges::shown.hostVersionAlerts, alerts + c.alerts);
        EXPECT_TRUE(requests::IsCleared(h.Record().inRect));
        EXPECT_TRUE(requests::IsCleared(h.Record().outRect));
        EXPECT_TRUE(requests::IsCleared(h.Record().maskRect));
        EXPECT_EQ(h.Record().supportsPadding, c.initRan ? 0 : 1);
        EXPECT_EQ(h.Record().inputRate, c.initRan ? 0x10000 : 0);
    }
}

TEST(Start, EmptyFilterRectStillAdvancesAndContinueDoesNothing)
{
    Host h(25, 10);
    // Top equals bottom, so the area is 5 wide and 0 high. That is not an error: Start requests it
    // as it stands, and Continue answers noErr without reaching a callback.
    h.Record().filterRect = {4, 4, 4, 9};
    ASSERT_EQ(h.Call(filterSelectorStart), noErr);
    EXPECT_EQ(h.Events(), std::vector<std::string>{"advance"});
    EXPECT_EQ(h.Record().inRect.top, 4);
    EXPECT_EQ(h.Record().inRect.bottom, 4);
    EXPECT_EQ(h.Call(filterSelectorContinue), noErr);
    EXPECT_EQ(h.Events(), std::vector<std::string>{"advance"}) << "no progress, no cancel check";
    EXPECT_TRUE(requests::AllCleared(h.Record()));
}

// ---- Continue -------------------------------------------------------------------

TEST(Continue, CallbacksAtEveryHundredthOf250Pixels)
{
    Host h(25, 10);
    ASSERT_EQ(h.Run(), noErr);
    // 25 x 10 is 250 pixels, so the callbacks fall at 0, 100 and 200. Each progress report is
    // followed by a cancel check, and there is no closing 250/250.
    const std::vector<std::string> want = {"advance", "progress 0/250", "abort", "progress 100/250", "abort",
                                           "progress 200/250", "abort"};
    EXPECT_EQ(h.Events(), want);
    EXPECT_EQ(h.session.ContinueCalls(), 1) << "one Continue ends the data phase";
    EXPECT_NE(h.Out(), h.Delivered()) << "converted";
}

TEST(Continue, CancelLeavesTheOutputAsDelivered)
{
    struct Case {
        const char* label;
        // Counts checks from zero, so cancelling at check 2 means that checks 0, 1 and 2 were
        // made, which is three calls.
        int abortAt;
        int abortCalls;
    } cases[] = {{"at the first check", 0, 1}, {"at a later check", 2, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Host h(25, 10);
        h.Answers().abortAtCheck = c.abortAt;
        h.Answers().outputFill = 0xC3;
        EXPECT_EQ(h.Run(), userCanceledErr);
        EXPECT_EQ(h.session.Log().abortCalls, c.abortCalls);
        // Check 2 comes at pixel 200 of 250, so the pixels already worked on by then must not have
        // reached the output.
        EXPECT_EQ(h.Out(), h.Delivered());
        EXPECT_TRUE(requests::AllCleared(h.Record()));
    }
}

TEST(Continue, NullBuffersAreRefused)
{
    Host h(25, 10);
    ASSERT_EQ(h.Call(filterSelectorStart), noErr);
    // The buffer is taken away after a good Start, so the refusal is Continue's own. It comes
    // before the first progress report, and the requests are cleared as on the other ways out.
    h.Record().inData = nullptr;
    EXPECT_EQ(h.Call(filterSelectorContinue), filterBadParameters);
    EXPECT_EQ(h.Events(), std::vector<std::string>{"advance"});
    EXPECT_TRUE(requests::AllCleared(h.Record()));
}

// The job handed to the kernel: this call's buffers over workRect, the
// colours on this host's scale, progress only when asked for.
TEST(Continue, TheConversionJobComesFromThisCall)
{
    Host h(25, 10);
    h.Record().foreground = {255, 0, 65535};
    h.Record().background = {0, 51, 0};
    ASSERT_EQ(h.Call(filterSelectorStart), noErr);
    // Fetched before the loop changes the host kind, while the slot still holds the record's
    // address itself.
    const PluginGlobals* globals = RecordOf(h);
    for (HostKind kind : {hostOther, hostFireworks}) {
        ScopedHostKind scoped(kind);
        for (bool showProgress : {true, false}) {
            const ConversionJob job = ConversionJobFor(globals, showProgress);
            EXPECT_EQ(job.inData, h.InData());
            EXPECT_EQ(job.outData, h.OutData());
            // 25 pixels of 4 bytes each make a row of 100 bytes.
            EXPECT_EQ(job.inRowBytes, 100);
            EXPECT_EQ(job.outColumnBytes, 4);
            EXPECT_EQ(job.rect.bottom, 10);
            EXPECT_EQ(job.rect.right, 25);
            EXPECT_EQ(job.mode, plugInModeRGBColor);
            EXPECT_EQ(job.planes, 4);
            EXPECT_EQ(job.progress != nullptr, showProgress);
            EXPECT_TRUE(job.abort == h.Record().abortProc);
            // Fireworks colours are divided by 255 and the others by 65535. So 255 becomes 1.0 or
            // about 0.0039, and 51 becomes 0.2 or about 0.0008.
            EXPECT_DOUBLE_EQ(job.colours.fore[0], kind == hostFireworks ? 1.0 : 255 / 65535.0);
            EXPECT_DOUBLE_EQ(job.colours.back[1], kind == hostFireworks ? 0.2 : 51 / 65535.0);
        }
    }
}

// ---- What the host kind changes: one row per kind ---------------------------

TEST(HostKinds, WhatEachKindChanges)
{
    struct Row {
        const char* label;
        HostKind kind;
        bool hostHandle;     // the record lives in a host handle, locked per call
        bool wholeSizeSet;   // wholeSize follows imageSize before every handler
        unsigned redOfClear;  // red of a fully transparent pixel, foreground red 255
    } rows[] = {
        {"other", hostOther, false, false, 1},
        {"Photoshop", hostPhotoshop, false, false, 1},
        {"After Effects", hostAfterEffects, false, false, 1},
        {"Premiere", hostPremiere, false, true, 1},
        {"Fireworks", hostFireworks, true, false, 255},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        ScopedHostKind scoped(row.kind);
        // Declared before the Host, so it is destroyed after it. The record's handleProcs points
        // into the suite and must stay valid until the Host is gone.
        native::RecordingSuite suite;
        Host h(25, 10);
        h.Record().handleProcs = &suite.procs;
        h.Record().foreground = {255, 0, 0};
        h.Record().background = {0, 0, 255};
        for (std::size_t i = 0; i < h.picture.samples.size(); i += 4) h.picture.samples[i + 3] = 0;  // fully transparent
        h.Record().wholeSize = {-7, -9};
        ASSERT_EQ(h.Run(), noErr);
        EXPECT_EQ(suite.Count("new"), row.hostHandle ? 1 : 0);
        // One lock and one unlock for each filter call: a run whose data phase takes a single
        // Continue makes five calls, and the handle itself is created once.
        EXPECT_EQ(suite.Count("lock"), row.hostHandle ? 5 : 0);
        EXPECT_EQ(suite.Count("unlock"), row.hostHandle ? 5 : 0);
        EXPECT_EQ(h.Record().wholeSize.v, row.wholeSizeSet ? 10 : -7);
        EXPECT_EQ(h.Record().wholeSize.h, row.wholeSizeSet ? 25 : -9);
        // A clear pixel takes the foreground colour, scaled to a byte. Red 255 is full strength
        // under Fireworks and gives 255; elsewhere 255 / 65535 of 255 is about 0.99, which comes
        // out as 1.
        EXPECT_EQ(h.Out()[0], row.redOfClear);
        EXPECT_EQ(h.Out()[2], 0u) << "blue of the foreground";
        EXPECT_EQ(h.Out()[3], 255u) << "made opaque";
    }
}

// Under Premiere the fix-up comes before every handler, whatever the
// selector; imageSize itself is left alone.
TEST(HostKinds, PremiereWholeSizeFollowsImageSizeOnEveryCall)
{
    ScopedHostKind scoped(hostPremiere);
    Host h(25, 10);
    struct Case {
        const char* label;
        int16 selector;
        int16 result;
    } cases[] = {
        {"Parameters", filterSelectorParameters, noErr}, {"Prepare", filterSelectorPrepare, noErr},
        {"Start", filterSelectorStart, noErr},           {"Continue", filterSelectorContinue, noErr},
        {"Finish", filterSelectorFinish, noErr},         {"6", 6, filterBadParameters},
        {"255", 255, filterBadParameters},               {"-1", -1, filterBadParameters},
    };
    int16 n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ++n;
        // Each row gets its own size, from 101 x 203 for the first to 108 x 224 for the eighth. A
        // value left from the previous call, or v and h swapped, would therefore fail the check.
        const Point size = {static_cast<int16>(100 + n), static_cast<int16>(200 + 3 * n)};
        h.Record().imageSize = size;
        h.Record().wholeSize = {-7, -9};
        // The same Host serves all rows, so the fix-up is seen on the call that creates the
        // record, on later calls and on selectors that are refused.
        EXPECT_EQ(h.Call(c.selector), c.result);
        EXPECT_EQ(h.Record().wholeSize.v, size.v);
        EXPECT_EQ(h.Record().wholeSize.h, size.h);
        EXPECT_EQ(h.Record().imageSize.v, size.v);
        EXPECT_EQ(h.Record().imageSize.h, size.h);
    }
}

}  // namespace
