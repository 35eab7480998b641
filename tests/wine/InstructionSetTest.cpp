// The real DLL forced to each instruction set on pictures large enough for
// the streaming stores: the same bytes every time, and a run, its Continue
// call included, starts no thread: the conversion is the host's thread's.
#include <string>

#include "PluginFixture.h"
#include "ThreadCount.h"

using namespace host;

namespace {

// Every thread that starts in this process passes through the program's
// TLS callback, however briefly it lives: the Toolhelp counts alone would
// miss a thread that started and ended inside the call.
volatile LONG threadsStarted = 0;

void NTAPI CountThreadStart(PVOID, DWORD reason, PVOID)
{
    if (reason == DLL_THREAD_ATTACH) InterlockedIncrement(&threadsStarted);
}

DWORD WINAPI DoNothing(LPVOID) { return 0; }

}  // namespace

extern "C" __attribute__((section(".CRT$XLY"), used)) const PIMAGE_TLS_CALLBACK countThreadStart = CountThreadStart;

namespace {

struct Large {
    const char* label;
    int16 mode;
    int planes;
};
const Large larges[] = {
    {"RGB8Alpha", plugInModeRGBColor, 4},
    {"RGB48Alpha", plugInModeRGB48, 4},
    {"Gray8Alpha", plugInModeGrayScale, 2},
    {"Gray16Alpha", plugInModeGray16, 2},
};
// Six megapixels (streaming from two), odd sizes.
const int largeWidth = 3001, largeHeight = 2047;

hostkit::HostOptions OptionsFor(int16 mode)
{
    hostkit::HostOptions options;
    options.imageMode = mode;
    options.foreground = {65535, 9000, 123};
    options.background = {7, 40000, 65535};
    options.rowPadding = 3;
    return options;
}

TEST(InstructionSets, EachGivesTheSameBytesAndARunStartsNoThread)
{
    const int checks = (largeWidth * largeHeight + 99) / 100;
    for (const Large& l : larges) {
        SCOPED_TRACE(l.label);
        const int bps = reference::IsSixteenBit(l.mode) ? 2 : 1;
        const hostkit::Image original = GradientImage(largeWidth, largeHeight, l.planes, bps);
        std::vector<std::uint8_t> first;
        for (const char* isa : {"table", "sse2", "ssse3", "avx2"}) {
            SCOPED_TRACE(isa);
            ScopedSetting forceIsa("MATTEFORGER_ISA", isa);
            hostkit::Image image = original;
            hostkit::HostOptions options = OptionsFor(l.mode);
            int aborts = 0, inLastCallback = -1;
            options.onAbort = [&] {
                if (++aborts == checks) inLastCallback = ThreadsOfThisProcess();
                return false;
            };
            hostkit::Session session(ThePlugin().Entry());
            session.Prepare(&image, options);
            const int before = ThreadsOfThisProcess();
            const LONG startedBefore = threadsStarted;
            ASSERT_GT(before, 0);
            ASSERT_EQ(session.Run(), noErr);
            EXPECT_EQ(threadsStarted, startedBefore);
            EXPECT_EQ(inLastCallback, before);
            EXPECT_EQ(ThreadsOfThisProcess(), before);
            EXPECT_EQ(session.ContinueCalls(), 1);
            EXPECT_EQ(aborts, checks);
            if (first.empty()) {
                first = image.samples;
                EXPECT_EQ(ReferenceMismatches(original, image, options, session.Record().filterRect, false), 0);
            } else {
                EXPECT_TRUE(image.samples == first) << "output differs";
            }
        }
    }
}

// The counter above is live: a thread made here is seen.
TEST(InstructionSets, TheThreadCounterSeesAThreadStart)
{
    const LONG startedBefore = threadsStarted;
    HANDLE thread = CreateThread(nullptr, 0, DoNothing, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_EQ(threadsStarted, startedBefore + 1);
}

}  // namespace
