// Global state in the host's handles, as under Fireworks: the suite test,
// the four wrappers, AcquireGlobals and the unlock at the end of a call,
// checked against a suite that records every call.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/PluginHandle.h"
#include "entry/HandleSuite.h"
#include "tests/common/Requests.h"
#include "tests/unit/NativeEntry.h"
#include "tests/unit/RecordingSuite.h"

using namespace host;
using native::Host;
using native::RecordingSuite;
using native::ScopedHostKind;

namespace {

const std::string newRecord = "new " + std::to_string(sizeof(PluginGlobals));

// A host under Fireworks with the recording suite in its record.
struct Fireworks {
    ScopedHostKind kind{hostFireworks};
    RecordingSuite suite;
    Host host{16, 17};
    bool useSuite = true;

    Fireworks() { Attach(); }
    void Attach() { host.Record().handleProcs = useSuite ? &suite.procs : nullptr; }
    void NewRun()
    {
        host.NewRun();
        Attach();
    }
    int16 Call(int16 selector)
    {
        Attach();
        return host.Call(selector);
    }
    int16 Run()
    {
        Attach();
        return host.Run();
    }
    // The record as it stands now: in the host's handle, or in our own.
    const PluginGlobals* Record()
    {
        const Handle h = reinterpret_cast<Handle>(host.Slot());
        for (const auto& m : suite.made)
            if (m.get() == h) return reinterpret_cast<const PluginGlobals*>(m->data);
        return static_cast<const PluginGlobals*>(static_cast<PluginHandle*>(h)->data);
    }
};

// ---- The suite test ------------------------------------------------------------

TEST(SuiteTest, WhichSuitesPass)
{
    struct Case {
        const char* label;
        std::function<void(HandleProcs&)> spoil;
        bool passes;
    } cases[] = {
        {"as made", [](HandleProcs&) {}, true},
        {"count 7", [](HandleProcs& p) { p.numHandleProcs = 7; }, true},
        {"count 32767", [](HandleProcs& p) { p.numHandleProcs = 32767; }, true},
        {"count 0x8000, taken unsigned", [](HandleProcs& p) { p.numHandleProcs = -32768; }, true},
        {"count 0xFFFF", [](HandleProcs& p) { p.numHandleProcs = -1; }, true},
        {"no lockProc or unlockProc: not looked at",
         [](HandleProcs& p) {
             p.lockProc = nullptr;
             p.unlockProc = nullptr;
         },
         true},
        {"version 0", [](HandleProcs& p) { p.handleProcsVersion = 0; }, false},
        {"version 2", [](HandleProcs& p) { p.handleProcsVersion = 2; }, false},
        {"version -1", [](HandleProcs& p) { p.handleProcsVersion = -1; }, false},
        {"count 6", [](HandleProcs& p) { p.numHandleProcs = 6; }, false},
        {"count 0", [](HandleProcs& p) { p.numHandleProcs = 0; }, false},
        {"no newProc", [](HandleProcs& p) { p.newProc = nullptr; }, false},
        {"no disposeProc", [](HandleProcs& p) { p.disposeProc = nullptr; }, false},
        {"no getSizeProc", [](HandleProcs& p) { p.getSizeProc = nullptr; }, false},
        {"no setSizeProc", [](HandleProcs& p) { p.setSizeProc = nullptr; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RecordingSuite suite;
        c.spoil(suite.procs);
        EXPECT_EQ(SuitePasses(&suite.procs), c.passes);
    }
    EXPECT_FALSE(SuitePasses(nullptr));
}

// ---- A passing suite --------------------------------------------------------------

// One host handle, made once with the record's size, locked (with true)
// before anything the handler does and unlocked after, in every call.
TEST(HostHandle, ServesEveryCallOfEveryRun)
{
    Fireworks f;
    f.suite.alsoLog = &f.host.Events();
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        if (run > 0) f.NewRun();
        for (int16 s : {filterSelectorParameters, filterSelectorPrepare, filterSelectorStart, filterSelectorContinue,
                        filterSelectorFinish}) {
            SCOPED_TRACE("selector " + std::to_string(s));
            const std::size_t from = f.host.Events().size();
            ASSERT_EQ(f.Call(s), noErr);
            const std::vector<std::string> call(f.host.Events().begin() + static_cast<std::ptrdiff_t>(from),
                                                f.host.Events().end());
            ASSERT_GE(call.size(), 2u);
            const bool first = run == 0 && s == filterSelectorParameters;
            if (first) {
                EXPECT_EQ(call[0], newRecord);
            }
            EXPECT_EQ(call[first ? 1 : 0], "lock #0 1");
            EXPECT_EQ(call.back(), "unlock #0");
        }
    }
    ASSERT_EQ(f.suite.made.size(), 1u);
    EXPECT_EQ(f.host.Slot(), reinterpret_cast<intptr>(f.suite.made[0].get())) << "the host's handle waits in the slot";
    EXPECT_EQ(f.suite.Count("new"), 1);
    EXPECT_EQ(f.suite.Count("lock"), 10);
    EXPECT_EQ(f.suite.Count("unlock"), 10);
    EXPECT_EQ(f.suite.Count("dispose") + f.suite.Count("getSize") + f.suite.Count("setSize"), 0);
    EXPECT_EQ(f.suite.made[0]->locks, 0) << "unlocked between calls";
    // The record lives in the host's (moving) block, set up on creation.
    EXPECT_EQ(f.Record()->workRect.bottom, 17);
    EXPECT_EQ(f.Record()->workRect.right, 16);
    EXPECT_NE(f.host.Parameters(), nullptr);
    EXPECT_NE(f.host.Out(), f.host.Delivered()) << "converted";
}

TEST(HostHandle, NoHandleAtAll)
{
    Fireworks f;
    f.suite.failNew = true;
    f.host.Record().bufferSpace = 77;
    EXPECT_EQ(f.Call(filterSelectorPrepare), memFullErr);
    EXPECT_EQ(f.host.Record().bufferSpace, 77) << "the handler runs only with a record";
    EXPECT_EQ(f.host.Slot(), 0);
    EXPECT_EQ(f.suite.events, std::vector<std::string>{newRecord});
    // The next call tries again.
    f.suite.failNew = false;
    EXPECT_EQ(f.Call(filterSelectorPrepare), noErr);
    EXPECT_NE(f.host.Slot(), 0);
    EXPECT_EQ(f.suite.Count("new"), 2);
}

TEST(HostHandle, AFreshHandleThatWillNotLockIsDisposed)
{
    Fireworks f;
    f.suite.failLock = true;
    f.host.Record().bufferSpace = 77;
    EXPECT_EQ(f.Call(filterSelectorPrepare), memFullErr);
    EXPECT_EQ(f.host.Record().bufferSpace, 77);
    EXPECT_EQ(f.host.Slot(), 0);
    EXPECT_EQ(f.suite.events, (std::vector<std::string>{newRecord, "lock #0 1", "dispose #0"}));
    EXPECT_EQ(f.host.Parameters(), nullptr) << "no set-up ran";
    // Once the host can lock again, the next call proceeds normally.
    f.suite.failLock = false;
    EXPECT_EQ(f.Call(filterSelectorPrepare), noErr);
    EXPECT_EQ(f.host.Record().bufferSpace, 0);
    EXPECT_EQ(f.host.Slot(), reinterpret_cast<intptr>(f.suite.made.at(1).get()));
}

TEST(HostHandle, AStoredHandleThatWillNotLockFailsEveryCall)
{
    Fireworks f;
    ASSERT_EQ(f.Run(), noErr);
    const intptr slot = f.host.Slot();
    const std::size_t mark = f.suite.events.size();
    f.suite.failLock = true;
    f.NewRun();
    for (int16 s : {filterSelectorParameters, filterSelectorPrepare, filterSelectorStart, filterSelectorFinish}) {
        SCOPED_TRACE(s);
        f.host.Record().bufferSpace = 77;
        EXPECT_EQ(f.Call(s), memFullErr);
        EXPECT_EQ(f.host.Record().bufferSpace, 77) << "no handler ran";
        EXPECT_TRUE(requests::IsCleared(f.host.Record().inRect));
        EXPECT_EQ(f.host.Slot(), slot);
    }
    EXPECT_EQ(f.suite.Since(mark), std::vector<std::string>(4, "lock #0 1")) << "nothing to unlock after a failed lock";
    // Every later call tries the lock again.
    f.suite.failLock = false;
    f.NewRun();
    ASSERT_EQ(f.Run(), noErr);
    EXPECT_EQ(f.host.Slot(), slot);
}

// Our choice: a suite that passes without lockProc cannot lock, which is a
// failed lock; the fresh handle goes back to the host.
TEST(HostHandle, APassingSuiteWithoutLockProcFailsLikeAFailedLock)
{
    Fireworks f;
    f.suite.procs.lockProc = nullptr;
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        f.host.Record().bufferSpace = 77;
        EXPECT_EQ(f.Call(filterSelectorPrepare), memFullErr);
        EXPECT_EQ(f.host.Record().bufferSpace, 77);
        EXPECT_EQ(f.host.Slot(), 0);
    }
    EXPECT_EQ(f.suite.events, (std::vector<std::string>{newRecord, "dispose #0", newRecord, "dispose #1"}));
}

// Our choice: a suite that passes without unlockProc has its handle locked
// and never unlocked; everything else works.
TEST(HostHandle, APassingSuiteWithoutUnlockProcSkipsTheUnlock)
{
    Fireworks f;
    f.suite.procs.unlockProc = nullptr;
    ASSERT_EQ(f.Run(), noErr);
    f.NewRun();
    ASSERT_EQ(f.Run(), noErr);
    EXPECT_EQ(f.suite.Count("unlock"), 0);
    EXPECT_EQ(f.suite.Count("new"), 1);
    EXPECT_EQ(f.suite.Count("lock"), 10);
    EXPECT_EQ(f.host.Slot(), reinterpret_cast<intptr>(f.suite.made.at(0).get()));
}

// ---- Suites that fail the test --------------------------------------------------

struct SpoiledSuite {
    const char* label;
    std::function<void(Fireworks&)> spoil;
};

// Our own handles serve, the host's procedures are never called, and the
// record keeps one address in every call.
TEST(OwnHandles, FailingSuitesAreNeverCalled)
{
    const SpoiledSuite cases[] = {
        {"no suite", [](Fireworks& f) { f.useSuite = false; }},
        {"version 0", [](Fireworks& f) { f.suite.procs.handleProcsVersion = 0; }},
        {"count 6", [](Fireworks& f) { f.suite.procs.numHandleProcs = 6; }},
        {"no newProc", [](Fireworks& f) { f.suite.procs.newProc = nullptr; }},
        {"no setSizeProc", [](Fireworks& f) { f.suite.procs.setSizeProc = nullptr; }},
    };
    for (const SpoiledSuite& c : cases) {
        SCOPED_TRACE(c.label);
        Fireworks f;
        c.spoil(f);
        ASSERT_EQ(f.Run(), noErr);
        const intptr slot = f.host.Slot();
        ASSERT_NE(slot, 0);
        const PluginGlobals* record = f.Record();
        EXPECT_EQ(record->workRect.bottom, 17);
        f.NewRun();
        ASSERT_EQ(f.Run(), noErr);
        EXPECT_EQ(f.host.Slot(), slot);
        EXPECT_EQ(f.Record(), record) << "one address in every call";
        EXPECT_EQ(f.suite.Calls(), 0);
        EXPECT_TRUE(f.suite.made.empty());
    }
}

// Our choice: a suite whose answer changes never gets a host handle handled
// by our own routines or ours by the host's.
TEST(OwnHandles, SuitePassingThenFailing)
{
    const SpoiledSuite cases[] = {
        {"then no suite", [](Fireworks& f) { f.useSuite = false; }},
        {"then version 0", [](Fireworks& f) { f.suite.procs.handleProcsVersion = 0; }},
        {"then no getSizeProc", [](Fireworks& f) { f.suite.procs.getSizeProc = nullptr; }},
    };
    for (const SpoiledSuite& c : cases) {
        SCOPED_TRACE(c.label);
        Fireworks f;
        ASSERT_EQ(f.Run(), noErr);
        const intptr slot = f.host.Slot();
        const int before = f.suite.Calls();
        const HandleProcs good = f.suite.procs;
        c.spoil(f);
        f.NewRun();
        f.host.Record().bufferSpace = 77;
        // A host handle cannot be locked without a passing suite: the call
        // fails as a failed lock does, and nothing touches the handle.
        EXPECT_EQ(f.Call(filterSelectorPrepare), memFullErr);
        EXPECT_EQ(f.host.Record().bufferSpace, 77);
        EXPECT_EQ(f.suite.Calls(), before);
        EXPECT_EQ(f.host.Slot(), slot);
        // When the suite passes again, the same handle serves again.
        f.useSuite = true;
        f.suite.procs = good;
        f.NewRun();
        ASSERT_EQ(f.Run(), noErr);
        EXPECT_EQ(f.host.Slot(), slot);
        EXPECT_EQ(f.suite.Count("new"), 1);
        EXPECT_EQ(f.suite.Count("lock"), f.suite.Count("unlock"));
    }
}

TEST(OwnHandles, SuiteFailingThenPassing)
{
    const SpoiledSuite cases[] = {
        {"no suite first", [](Fireworks& f) { f.useSuite = false; }},
        {"version 2 first", [](Fireworks& f) { f.suite.procs.handleProcsVersion = 2; }},
        {"no newProc first", [](Fireworks& f) { f.suite.procs.newProc = nullptr; }},
    };
    for (const SpoiledSuite& c : cases) {
        SCOPED_TRACE(c.label);
        Fireworks f;
        const HandleProcs good = f.suite.procs;
        c.spoil(f);
        ASSERT_EQ(f.Run(), noErr);
        const intptr slot = f.host.Slot();
        const PluginGlobals* record = f.Record();
        // Now the suite passes; our own handle is still ours to handle.
        f.useSuite = true;
        f.suite.procs = good;
        f.NewRun();
        ASSERT_EQ(f.Run(), noErr);
        EXPECT_EQ(f.host.Slot(), slot);
        EXPECT_EQ(f.Record(), record);
        EXPECT_EQ(f.suite.Calls(), 0) << "the host never sees our handle";
    }
}

// ---- The wrappers on their own --------------------------------------------------

TEST(Wrappers, OwnHandlesAreLockedForLifeAndDisposedByUs)
{
    RecordingSuite suite;
    suite.procs.handleProcsVersion = 0;  // fails: our own handles serve
    Handle h = SuiteNewHandle(&suite.procs, 6);
    ASSERT_NE(h, nullptr);
    void* data = SuiteLockHandle(&suite.procs, h, true);
    EXPECT_EQ(data, static_cast<PluginHandle*>(h)->data);
    const unsigned char zeros[6] = {};
    EXPECT_EQ(std::memcmp(data, zeros, 6), 0) << "zero-filled";
    SuiteUnlockHandle(&suite.procs, h);
    EXPECT_EQ(SuiteLockHandle(nullptr, h, true), data) << "still locked, same address";
    // Disposed by our routine even when the suite would pass now.
    suite.procs.handleProcsVersion = 1;
    SuiteDisposeHandle(&suite.procs, h);
    EXPECT_EQ(suite.Calls(), 0);
    // Once disposed it is no longer ours: a passing suite's dispose gets it.
    SuiteDisposeHandle(&suite.procs, h);
    EXPECT_EQ(suite.events, std::vector<std::string>{"dispose ?"});
}

}  // namespace
