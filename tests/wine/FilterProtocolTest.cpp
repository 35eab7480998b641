// The filter protocol as a host drives it: dispatch, global state, the
// parameter block, Start's requests and the callbacks, through the real DLL.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "DialogWatch.h"
#include "PluginFixture.h"

using namespace host;

namespace {

struct Fresh {
    hostkit::Image image = GradientImage(25, 10, 4, 1);
    hostkit::Session session{ThePlugin().Entry()};
    explicit Fresh(hostkit::HostOptions options = {}) { session.Prepare(&image, options); }
    FilterRecord& fr() { return session.Record(); }
};

bool Empty(const Rect& r) { return r.top == 0 && r.left == 0 && r.bottom == 0 && r.right == 0; }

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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Fresh f;
        EXPECT_EQ(f.session.Call(c.selector), c.result);
        EXPECT_NE(f.session.DataSlot(), 0) << "the record is created on any first filter call";
        // Creation ran InitRunState on this record.
        EXPECT_NE(f.fr().parameters, nullptr);
        EXPECT_EQ(f.fr().supportsPadding, 0);
    }
}

TEST(Dispatch, PrepareAsksForNoMemory)
{
    Fresh f;
    f.fr().bufferSpace = 1234;
    f.fr().maxSpace = 5678;
    EXPECT_EQ(f.session.Call(filterSelectorPrepare), noErr);
    EXPECT_EQ(f.fr().bufferSpace, 0);
    EXPECT_EQ(f.fr().maxSpace, 0);
}

TEST(Dispatch, AboutFirstLeavesTheSlotEmpty)
{
    Fresh f;
    dialogwatch::DialogCloser closer;  // on a screen, the box would wait for a click
    EXPECT_EQ(f.session.CallAbout(nullptr), noErr);
    EXPECT_EQ(f.session.DataSlot(), 0);
    EXPECT_EQ(f.session.Call(filterSelectorFinish), noErr);
    EXPECT_NE(f.session.DataSlot(), 0);
}

TEST(Dispatch, RecordStaysAtOneAddressAcrossCallsAndRuns)
{
    Fresh f;
    ASSERT_EQ(f.session.Run(), noErr);
    const intptr slot = f.session.DataSlot();
    auto* globals = reinterpret_cast<const unsigned char*>(slot);
    // workRect (after the two pointers) still holds the last run's size.
    Rect work;
    std::memcpy(&work, globals + 2 * sizeof(void*), sizeof work);
    EXPECT_EQ(work.bottom, 10);
    EXPECT_EQ(work.right, 25);
    f.session.Prepare(&f.image, {});
    ASSERT_EQ(f.session.Run(), noErr);
    EXPECT_EQ(f.session.DataSlot(), slot);
}

TEST(ParameterBlock, CreatedOnceAndKeptByTheHost)
{
    Fresh f;
    ASSERT_EQ(f.session.Call(filterSelectorParameters), noErr);
    auto** handle = static_cast<void**>(f.fr().parameters);
    ASSERT_NE(handle, nullptr);
    // A master record: the data address, then the tag.
    EXPECT_EQ(std::memcmp(reinterpret_cast<char*>(handle) + sizeof(void*), "OTOF", 4), 0);
    auto* amount = static_cast<int16*>(*handle);
    EXPECT_EQ(*amount, 10);
    EXPECT_EQ(GlobalSize(GlobalHandle(amount)), 2u);

    // A later run hands the block back: no new one, the value as it was.
    *amount = 42;
    f.session.Prepare(&f.image, {});
    ASSERT_EQ(f.session.Run(), noErr);
    EXPECT_EQ(f.fr().parameters, handle);
    EXPECT_EQ(*amount, 42);
}

TEST(Start, RequestsAllPlanesOfTheWholeRectangle)
{
    hostkit::HostOptions options;
    options.filterRect = {2, 3, 9, 20};
    Fresh f(options);
    f.fr().supportsPadding = 1;
    ASSERT_EQ(f.session.Call(filterSelectorStart), noErr);
    const FilterRecord& fr = f.fr();
    EXPECT_EQ(f.session.Log().advanceCalls, 1);
    EXPECT_EQ(fr.inputRate, 0x10000);
    EXPECT_EQ(fr.maskRate, 0x10000);
    EXPECT_EQ(fr.inLoPlane, 0);
    EXPECT_EQ(fr.outLoPlane, 0);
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
}

TEST(Start, FailurePathsEmptyTheRequests)
{
    struct Case {
        const char* label;
        bool withAdvanceState;
        int16 advanceResult;
        int16 result;
        int advanceCalls;
        bool initRan;  // InitRunState (and the request fields) happened
    } cases[] = {
        {"no advanceState", false, noErr, userCanceledErr, 0, false},
        {"advanceState answers memFullErr", true, memFullErr, memFullErr, 1, true},
        {"advanceState answers its own code", true, -30101, -30101, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        hostkit::HostOptions options;
        options.withAdvanceState = c.withAdvanceState;
        options.advanceResult = c.advanceResult;
        Fresh f(options);
        // A record already exists, so Start's own InitRunState is what shows.
        ASSERT_EQ(f.session.Call(filterSelectorFinish), noErr);
        f.fr().supportsPadding = 1;
        f.fr().inRect = f.fr().outRect = f.fr().maskRect = {1, 1, 5, 5};
        dialogwatch::DialogCloser closer;  // the host-version warning, on a screen
        EXPECT_EQ(f.session.Call(filterSelectorStart), c.result);
        EXPECT_EQ(f.session.Log().advanceCalls, c.advanceCalls);
        EXPECT_TRUE(Empty(f.fr().inRect));
        EXPECT_TRUE(Empty(f.fr().outRect));
        EXPECT_TRUE(Empty(f.fr().maskRect));
        EXPECT_EQ(f.fr().supportsPadding, c.initRan ? 0 : 1);
        EXPECT_EQ(f.fr().inputRate, c.initRan ? 0x10000 : 0);
    }
}

TEST(Start, EmptyFilterRectStillAdvancesAndContinueDoesNothing)
{
    hostkit::HostOptions options;
    options.filterRect = {4, 4, 4, 9};
    Fresh f(options);
    const auto before = f.image.samples;
    ASSERT_EQ(f.session.Call(filterSelectorStart), noErr);
    EXPECT_EQ(f.session.Log().advanceCalls, 1);
    EXPECT_EQ(f.fr().inRect.top, 4);
    EXPECT_EQ(f.fr().inRect.bottom, 4);
    EXPECT_EQ(f.session.Call(filterSelectorContinue), noErr);
    EXPECT_TRUE(f.session.Log().progress.empty());
    EXPECT_EQ(f.session.Log().abortCalls, 0);
    EXPECT_TRUE(Empty(f.fr().inRect) && Empty(f.fr().outRect) && Empty(f.fr().maskRect));
    EXPECT_EQ(f.image.samples, before);
}

TEST(Continue, CallbacksAtEveryHundredthOf250Pixels)
{
    Fresh f;
    ASSERT_EQ(f.session.Run(), noErr);
    const std::vector<std::string> want = {"advance", "progress 0/250", "abort", "progress 100/250", "abort",
                                           "progress 200/250", "abort"};
    EXPECT_EQ(f.session.Log().events, want);
    EXPECT_EQ(f.session.ContinueCalls(), 1) << "one Continue ends the data phase";
}

TEST(Continue, CancelLeavesTheOutputAsDelivered)
{
    struct Case {
        const char* label;
        int abortAt;
        int abortCalls;
    } cases[] = {{"at the first check", 0, 1}, {"at a later check", 2, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        hostkit::HostOptions options;
        options.abortAtCheck = c.abortAt;
        options.outputFill = 0xC3;
        Fresh f(options);
        EXPECT_EQ(f.session.Run(), userCanceledErr);
        EXPECT_EQ(f.session.Log().abortCalls, c.abortCalls);
        EXPECT_EQ(f.session.OutputBuffer(), f.session.DeliveredOutput());
        EXPECT_TRUE(Empty(f.fr().inRect) && Empty(f.fr().outRect) && Empty(f.fr().maskRect));
    }
}

TEST(Continue, NullBuffersAreRefused)
{
    Fresh f;
    ASSERT_EQ(f.session.Call(filterSelectorStart), noErr);
    f.fr().inData = nullptr;
    EXPECT_EQ(f.session.Call(filterSelectorContinue), filterBadParameters);
    EXPECT_TRUE(f.session.Log().progress.empty());
    EXPECT_TRUE(Empty(f.fr().inRect) && Empty(f.fr().outRect) && Empty(f.fr().maskRect));
}

}  // namespace

namespace {

// Address space that is reserved but not backed: any access faults.
struct Unbacked {
    void* at = VirtualAlloc(nullptr, 1 << 16, MEM_RESERVE, PAGE_NOACCESS);
    ~Unbacked() { VirtualFree(at, 0, MEM_RELEASE); }
};

TEST(FaultGuard, AFaultInsideTheCallEndsOnlyTheCall)
{
    Fresh f;
    ASSERT_EQ(f.session.Call(filterSelectorStart), noErr);
    Unbacked bad;
    f.fr().inData = bad.at;  // a host buffer that is not there
    EXPECT_EQ(f.session.Call(filterSelectorContinue), filterBadParameters);
    EXPECT_EQ(f.session.OutputBuffer(), f.session.DeliveredOutput());

    // The module still works afterwards, in the same process.
    f.session.Prepare(&f.image, {});
    EXPECT_EQ(f.session.Run(), noErr);
}

TEST(FaultGuard, ABadResultPointerDoesNotCrashTheHost)
{
    Fresh f;
    Unbacked bad;
    intptr slot = 0;
    ThePlugin().Entry()(filterSelectorPrepare, &f.fr(), &slot, static_cast<int16*>(bad.at));
    ThePlugin().Entry()(filterSelectorAbout, nullptr, &slot, static_cast<int16*>(bad.at));
    // Still running, and the module still answers.
    EXPECT_EQ(f.session.Call(filterSelectorPrepare), noErr);
}

}  // namespace
