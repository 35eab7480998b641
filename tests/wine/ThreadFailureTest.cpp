// White-box: every thread of the final map is made through the module's
// seam, so the test can count them and make any of them fail. A thread
// that cannot be made changes nothing but the time: the same bytes, the
// same result, no thread left behind; small pictures make none at all.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ThreadCount.h"
#include "base/LockedBlock.h"
#include "base/PluginHandle.h"
#include "filter/WindowsBands.h"
#include "tools/hostkit/HostKit.h"

extern "C" void MF_CDECL PluginMain(host::int16 selector, void* paramBlock, host::intptr* dataSlot,
                                    host::int16* result);

using namespace host;

namespace {

struct ThreadSeam {
    int calls = 0;
    int failFrom = -1;  // this call and every later one fail; -1 none
    int failOnly = -1;  // only this call fails; -1 none
    int made = 0;
} threadSeam;

HANDLE WINAPI CountedCreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stack, LPTHREAD_START_ROUTINE start,
                                  LPVOID parameter, DWORD flags, LPDWORD id)
{
    // Threads make threads: the counts are shared.
    const int call = static_cast<int>(InterlockedIncrement(reinterpret_cast<volatile LONG*>(&threadSeam.calls))) - 1;
    if ((threadSeam.failFrom >= 0 && call >= threadSeam.failFrom) || call == threadSeam.failOnly) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    HANDLE h = CreateThread(security, stack, start, parameter, flags, id);
    if (h != nullptr) InterlockedIncrement(reinterpret_cast<volatile LONG*>(&threadSeam.made));
    return h;
}

struct Outcome {
    int16 result;
    std::vector<std::uint8_t> samples;
    int threadsMade, threadsLeft;
};

Outcome Convert(int width, int height, int failFrom, int failOnly = -1)
{
    hostkit::Image image(width, height, 4, 1);
    for (std::size_t i = 0; i < image.samples.size(); ++i)
        image.samples[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    hostkit::HostOptions options;
    options.foreground = {65535, 100, 30000};
    options.background = {0, 65535, 999};
    hostkit::Session session(PluginMain);
    session.Prepare(&image, options);
    threadSeam = ThreadSeam();
    threadSeam.failFrom = failFrom;
    threadSeam.failOnly = failOnly;
    const auto real = createBandThread;
    createBandThread = CountedCreateThread;
    const int before = ThreadsOfThisProcess();
    Outcome o;
    o.result = session.Run();
    o.threadsLeft = ThreadsOfThisProcess() - before;
    o.threadsMade = threadSeam.made;
    createBandThread = real;
    o.samples = image.samples;
    DisposePluginHandle(static_cast<PluginHandle*>(session.Record().parameters));
    if (session.DataSlot() != 0) FreeLockedBlock(reinterpret_cast<void*>(session.DataSlot()));
    return o;
}

// Twenty-four megapixels: work enough to repay a few threads' start even
// under Wine, where a thread takes milliseconds to start.
const int width = 6000, height = 4000;

TEST(ThreadFailure, ThreadsThatCannotBeMadeChangeNothingButTheTime)
{
    Outcome alone;
    {
        ScopedSetting one("MATTEFORGER_THREADS", "1");
        alone = Convert(width, height, -1);
    }
    ASSERT_EQ(alone.result, noErr);
    EXPECT_EQ(alone.threadsMade, 0);

    const Outcome threaded = Convert(width, height, -1);
    EXPECT_EQ(threaded.result, noErr);
    EXPECT_GT(threaded.threadsMade, 0) << "a large picture should use the other cores";
    EXPECT_EQ(threaded.threadsLeft, 0);
    EXPECT_TRUE(threaded.samples == alone.samples);

    struct Case {
        const char* label;
        int failFrom, failOnly;
    } cases[] = {
        {"no thread at all", 0, -1},
        {"the first only", -1, 0},
        {"from the second on", 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Outcome o = Convert(width, height, c.failFrom, c.failOnly);
        EXPECT_EQ(o.result, noErr);
        EXPECT_EQ(o.threadsLeft, 0);
        EXPECT_TRUE(o.samples == alone.samples) << "output differs";
        // After a failure no more are tried.
        EXPECT_LE(o.threadsMade, c.failFrom >= 0 ? c.failFrom : c.failOnly);
    }
}

TEST(ThreadFailure, SmallPicturesMakeNoThread)
{
    const Outcome o = Convert(1000, 1000, -1);
    EXPECT_EQ(o.result, noErr);
    EXPECT_EQ(o.threadsMade, 0);
    EXPECT_EQ(threadSeam.calls, 0);
}

}  // namespace
