// What the executable's name makes of the real plug-in. This program is
// copied under a host's file name (tests/wine/run-as-host.sh) and told,
// through the environment, which kind that name should give; it checks that
// the name reaches the module and that the module then behaves as the row
// of that kind says. The rules behind each effect are tested natively
// (tests/unit/CallTest.cpp, HandleSuiteTest.cpp).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CountingSuite.h"
#include "PluginFixture.h"
#include "base/HostKind.h"
#include "base/ModuleInstance.h"
#include "entry/DllMain.h"

using namespace host;

namespace {

// ---- What this copy of the program should see ----------------------------

// One row per kind: what the name changes in the module.
struct KindRow {
    const char* name;     // as run-as-host.sh says it
    HostKind kind;
    bool hostHandle;      // the record lives in a host handle, locked per call
    bool wholeSizeSet;    // wholeSize follows imageSize before every handler
    bool colours0to255;   // the host's colours are read on 0..255
};

const KindRow kindRows[] = {
    {"photoshop", hostPhotoshop, false, false, false},
    {"aftereffects", hostAfterEffects, false, false, false},
    {"premiere", hostPremiere, false, true, false},
    {"fireworks", hostFireworks, true, false, true},
    {"other", hostOther, false, false, false},
};

struct Expected {
    std::string fileName;  // the name this copy was given
    long pathLength = -1;  // the full path's length, when the driver made it so
    const KindRow* row = nullptr;
} expected;

bool ReadExpected()
{
    const char* kind = std::getenv("MF_EXPECT_KIND");
    const char* name = std::getenv("MF_EXPECT_NAME");
    if (kind == nullptr || name == nullptr) return false;
    expected.fileName = name;
    const char* length = std::getenv("MF_EXPECT_PATH_LENGTH");
    if (length != nullptr && *length != '\0') expected.pathLength = std::atol(length);
    for (const KindRow& r : kindRows)
        if (std::strcmp(kind, r.name) == 0) expected.row = &r;
    return expected.row != nullptr;
}

// One whole run through the real DLL with colours that differ on the two
// scales, a counting suite and a wholeSize the plug-in should leave alone
// unless it is a Premiere; every effect checked against the row.
DWORD WINAPI Idle(LPVOID) { return 0; }

void StartAndEndThreads()
{
    HANDLE threads[3];
    for (HANDLE& t : threads) t = CreateThread(nullptr, 0, Idle, nullptr, 0, nullptr);
    for (HANDLE t : threads) {
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
    }
}

void ExpectTheRowsEffects(int run, bool threadsInCallbacks = false)
{
    SCOPED_TRACE("run " + std::to_string(run));
    const KindRow& row = *expected.row;
    CountingSuite suite;
    const int made = CountingSuite::made, locks = CountingSuite::locks, unlocks = CountingSuite::unlocks;
    static hostkit::Session session(ThePlugin().Entry());  // one slot for every run, as a host keeps it
    hostkit::Image image = GradientImage(16, 17, 4, 1);
    const hostkit::Image original = image;
    hostkit::HostOptions options;
    options.foreground = {200, 30, 255};
    options.background = {10, 255, 90};
    options.handleProcs = &suite.procs;
    if (threadsInCallbacks) options.onProgress = [](int32, int32) { StartAndEndThreads(); };
    // A host handle is locked while its call runs and unlocked at its end.
    int calls = 0;
    options.beforeCall = [&](int16) { EXPECT_EQ(CountingSuite::locks, CountingSuite::unlocks); };
    options.afterCall = [&](int16 selector, int16) {
        ++calls;
        EXPECT_EQ(CountingSuite::locks, CountingSuite::unlocks) << "after selector " << selector;
    };
    options.onAbort = [&] {
        EXPECT_EQ(CountingSuite::locks - CountingSuite::unlocks, row.hostHandle ? 1 : 0) << "inside Continue";
        return false;
    };
    session.Prepare(&image, options);
    const bool fresh = session.DataSlot() == 0;
    session.Record().wholeSize = {-7, -9};
    ASSERT_EQ(session.Run(), noErr);
    EXPECT_EQ(calls, 5) << "Parameters, Prepare, Start, Continue, Finish";

    EXPECT_EQ(CountingSuite::made - made, row.hostHandle && fresh ? 1 : 0);
    EXPECT_EQ(CountingSuite::locks - locks, row.hostHandle ? 5 : 0);
    EXPECT_EQ(CountingSuite::unlocks - unlocks, row.hostHandle ? 5 : 0);
    EXPECT_EQ(session.Record().wholeSize.v, row.wholeSizeSet ? 17 : -7);
    EXPECT_EQ(session.Record().wholeSize.h, row.wholeSizeSet ? 16 : -9);
    const Rect whole = {0, 0, 17, 16};
    EXPECT_EQ(ReferenceMismatches(original, image, options, whole, row.colours0to255), 0);
    // The two scales give different pictures, or this proves nothing.
    EXPECT_GT(ReferenceMismatches(original, image, options, whole, !row.colours0to255, 0), 0);
}

// ---- The name, as it reaches the plug-in -----------------------------------

TEST(Name, ReachesTheModuleWithItsCase)
{
    char path[1024] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, sizeof path);
    const char* slash = std::strrchr(path, '\\');
    ASSERT_NE(slash, nullptr) << path;
    EXPECT_STREQ(slash + 1, expected.fileName.c_str()) << "byte for byte, case included";
    if (expected.pathLength >= 0) {
        EXPECT_EQ(static_cast<long>(length), expected.pathLength) << path;
    }
}

// The entry point compiled into this program, called as Windows would: the
// instance is saved at process attach only, and every reason works the kind
// out again from this program's file name.
TEST(Name, EntryPointKeepsTheInstanceAndFindsTheKindForEveryReason)
{
    const HostKind want = expected.row->kind;
    auto* first = reinterpret_cast<HINSTANCE>(0x10000000);
    auto* other = reinterpret_cast<HINSTANCE>(0x20000000);
    hostKind.store(want == hostOther ? hostFireworks : hostOther);  // anything but the answer
    ASSERT_EQ(DLLMain(first, DLL_PROCESS_ATTACH, nullptr), TRUE);
    EXPECT_EQ(moduleInstance, first);
    EXPECT_EQ(hostKind.load(), want);
    struct Case {
        const char* label;
        DWORD reason;
    } cases[] = {{"thread attach", DLL_THREAD_ATTACH},
                 {"thread detach", DLL_THREAD_DETACH},
                 {"process detach", DLL_PROCESS_DETACH}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        hostKind.store(want == hostOther ? hostPremiere : hostOther);
        EXPECT_EQ(DLLMain(other, c.reason, nullptr), TRUE);
        EXPECT_EQ(moduleInstance, first);
        EXPECT_EQ(hostKind.load(), want);
    }
}

TEST(Effects, TheModuleBehavesAsItsKind)
{
    ExpectTheRowsEffects(0);
    ExpectTheRowsEffects(1);
}

// ---- Threads the host starts and ends while the filter runs -----------------

struct Churn {
    volatile LONG stop = 0;
    volatile LONG started = 0;
    static DWORD WINAPI Loop(LPVOID self)
    {
        auto* c = static_cast<Churn*>(self);
        while (!c->stop) {
            HANDLE t = CreateThread(nullptr, 0, Idle, nullptr, 0, nullptr);
            if (t == nullptr) return 1;
            WaitForSingleObject(t, INFINITE);
            CloseHandle(t);
            InterlockedIncrement(&c->started);
        }
        return 0;
    }
};

// Thread start and end calls of the module's entry point (from inside the
// callbacks, from a thread that keeps starting threads throughout, and
// through the module's own exported entry point) leave the kind as it was.
TEST(Effects, HostThreadsLeaveTheKindAlone)
{
    Churn churn;
    HANDLE churner = CreateThread(nullptr, 0, Churn::Loop, &churn, 0, nullptr);
    ASSERT_NE(churner, nullptr);
    for (int r = 0; r < 4; ++r) {
        const LONG seen = churn.started;
        while (churn.started < seen + 2) Sleep(1);  // threads came and went since the last run
        ExpectTheRowsEffects(r + 2, true);
    }
    churn.stop = 1;
    WaitForSingleObject(churner, INFINITE);
    DWORD code = 1;
    GetExitCodeThread(churner, &code);
    CloseHandle(churner);
    EXPECT_EQ(code, 0u);
    EXPECT_GT(churn.started, 0);

    using EntryProc = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);
    auto entry = reinterpret_cast<EntryProc>(
        reinterpret_cast<void*>(GetProcAddress(ThePlugin().Module(), "DLLMain")));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry(ThePlugin().Module(), DLL_THREAD_ATTACH, nullptr), TRUE);
    EXPECT_EQ(entry(ThePlugin().Module(), DLL_THREAD_DETACH, nullptr), TRUE);
    ExpectTheRowsEffects(6);
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Never a silent pass: without being told what to expect, nothing is proved.
    if (!ReadExpected()) {
        std::fprintf(stderr, "MF_EXPECT_KIND (photoshop, aftereffects, premiere, fireworks, other) and "
                             "MF_EXPECT_NAME must be set; run through run-as-host.sh\n");
        return 2;
    }
    std::printf("expecting %s as %s\n", expected.row->name, expected.fileName.c_str());
    return RUN_ALL_TESTS();
}
