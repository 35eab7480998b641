// A thousand filter runs in one process: the module keeps its one record and
// the host keeps the parameter block, and nothing else may stay behind.
#include <windows.h>

#include <cstdio>

#include "PluginFixture.h"

using namespace host;

namespace {

struct HeapUse {
    unsigned long long bytes = 0;
    unsigned long long blocks = 0;
};

// Busy blocks over every heap of the process (the global heap, the C
// runtime's, ours): exact, unlike page-level counters.
HeapUse MeasureHeaps()
{
    HeapUse use;
    HANDLE heaps[64];
    const DWORD count = GetProcessHeaps(64, heaps);
    for (DWORD i = 0; i < count && i < 64; ++i) {
        if (!HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY entry = {};
        while (HeapWalk(heaps[i], &entry))
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) {
                use.bytes += entry.cbData;
                ++use.blocks;
            }
        HeapUnlock(heaps[i]);
    }
    return use;
}

TEST(Soak, ThousandRunsLeaveNothingBehind)
{
    hostkit::Image image = GradientImage(64, 48, 4, 1);
    const hostkit::Image original = image;
    hostkit::Session session(ThePlugin().Entry());
    hostkit::HostOptions options;
    options.foreground = {65535, 0, 0};

    // The first run makes the record and the parameter block on purpose.
    session.Prepare(&image, options);
    ASSERT_EQ(session.Run(), noErr);
    const hostkit::Image firstResult = image;
    const HeapUse before = MeasureHeaps();

    const int runs = 1000;
    for (int i = 1; i < runs; ++i) {
        image = original;
        session.Prepare(&image, options);
        ASSERT_EQ(session.Run(), noErr) << "run " << i;
    }
    const HeapUse after = MeasureHeaps();
    std::printf("soak: %d runs, heap before %llu bytes in %llu blocks, after %llu bytes in %llu blocks\n", runs,
                before.bytes, before.blocks, after.bytes, after.blocks);
    EXPECT_EQ(image.samples, firstResult.samples);
    // Wine's own threads may allocate a few blocks meanwhile; anything kept per
    // run would show as at least one block per run.
    const unsigned long long slack = 16;
    EXPECT_LE(after.blocks, before.blocks + slack);
    EXPECT_LE(after.bytes, before.bytes + slack * 1024);
}

}  // namespace
