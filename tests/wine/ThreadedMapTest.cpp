// The real DLL on a picture large enough for the final map to go to
// threads: the host's callbacks stay on its thread, no thread is left when
// Continue returns, every instruction set gives the same bytes, and a fault
// on one of the map's threads ends only the call.
#include <set>
#include <string>

#include "PluginFixture.h"
#include "ThreadCount.h"

using namespace host;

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
// Six megapixels, odd sizes: enough work for threads in the 16-bit cases.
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

TEST(ThreadedMap, CallbacksStayOnTheHostThreadAndNoThreadOutlivesTheRun)
{
    for (const Large& l : larges) {
        SCOPED_TRACE(l.label);
        const int bps = reference::IsSixteenBit(l.mode) ? 2 : 1;
        hostkit::Image image = GradientImage(largeWidth, largeHeight, l.planes, bps);
        const hostkit::Image original = image;
        std::set<DWORD> callbackThreads;
        hostkit::HostOptions options = OptionsFor(l.mode);
        options.onProgress = [&](int32, int32) { callbackThreads.insert(GetCurrentThreadId()); };
        options.onAbort = [&] {
            callbackThreads.insert(GetCurrentThreadId());
            return false;
        };
        hostkit::Session session(ThePlugin().Entry());
        session.Prepare(&image, options);
        const int before = ThreadsOfThisProcess();
        ASSERT_GT(before, 0);
        ASSERT_EQ(session.Run(), noErr);
        EXPECT_EQ(ThreadsOfThisProcess(), before);
        EXPECT_EQ(callbackThreads, std::set<DWORD>{GetCurrentThreadId()});
        const int checks = (largeWidth * largeHeight + 99) / 100;
        EXPECT_EQ(session.Log().abortCalls, checks);
        EXPECT_EQ(static_cast<int>(session.Log().progress.size()), checks);
        EXPECT_EQ(ReferenceMismatches(original, image, options, session.Record().filterRect, false), 0);
    }
}

TEST(ThreadedMap, EveryInstructionSetAndThreadCountGiveTheSameBytes)
{
    for (const Large& l : larges) {
        SCOPED_TRACE(l.label);
        const int bps = reference::IsSixteenBit(l.mode) ? 2 : 1;
        const hostkit::Image original = GradientImage(largeWidth, largeHeight, l.planes, bps);
        std::vector<std::uint8_t> first;
        for (const char* isa : {"table", "sse2", "ssse3", "avx2"})
            for (const char* threads : {"1", "4", "64"}) {
                SCOPED_TRACE(std::string(isa) + ", " + threads + " threads");
                ScopedSetting forceIsa("MATTEFORGER_ISA", isa);
                ScopedSetting forceThreads("MATTEFORGER_THREADS", threads);
                hostkit::Image image = original;
                hostkit::Session session(ThePlugin().Entry());
                session.Prepare(&image, OptionsFor(l.mode));
                ASSERT_EQ(session.Run(), noErr);
                if (first.empty()) {
                    first = image.samples;
                    EXPECT_EQ(ReferenceMismatches(original, image, OptionsFor(l.mode), session.Record().filterRect,
                                                  false), 0);
                } else {
                    EXPECT_TRUE(image.samples == first) << "output differs";
                }
            }
    }
}

TEST(ThreadedMap, AFaultOnAMapThreadEndsOnlyTheCall)
{
    // Work enough for threads even where they start slowly.
    const int width = 6000, height = 4000;
    hostkit::Image image(width, height, 4, 1);
    hostkit::Session session(ThePlugin().Entry());
    session.Prepare(&image, OptionsFor(plugInModeRGBColor));
    ASSERT_EQ(session.Call(filterSelectorParameters), noErr);
    ASSERT_EQ(session.Call(filterSelectorPrepare), noErr);
    ASSERT_EQ(session.Call(filterSelectorStart), noErr);
    // Input whose last rows are not there: the late bands, which the map's
    // other threads take while the host's thread maps the early ones, fault.
    const SIZE_T rowBytes = static_cast<SIZE_T>(width) * 4;
    void* in = VirtualAlloc(nullptr, rowBytes * height, MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_NE(in, nullptr);
    ASSERT_NE(VirtualAlloc(in, rowBytes * height / 4 * 3, MEM_COMMIT, PAGE_READWRITE), nullptr);
    session.Record().inData = in;
    const int before = ThreadsOfThisProcess();
    EXPECT_EQ(session.Call(filterSelectorContinue), filterBadParameters);
    EXPECT_EQ(ThreadsOfThisProcess(), before);
    VirtualFree(in, 0, MEM_RELEASE);

    // The module still works afterwards, in the same process.
    hostkit::Image again = GradientImage(2048, 2048, 4, 1);
    const hostkit::Image original = again;
    hostkit::Session next(ThePlugin().Entry());
    next.Prepare(&again, OptionsFor(plugInModeRGBColor));
    EXPECT_EQ(next.Run(), noErr);
    EXPECT_EQ(ReferenceMismatches(original, again, OptionsFor(plugInModeRGBColor), next.Record().filterRect, false), 0);
}

}  // namespace
