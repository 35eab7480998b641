// The filter protocol through the real DLL, one check per boundary: the
// About box from a host call, the parameter block in the global heap, one
// whole run's callbacks, and the fault guard. The protocol's rules are
// tested natively (tests/unit/CallTest.cpp).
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

TEST(Dispatch, AboutFirstLeavesTheSlotEmpty)
{
    Fresh f;
    dialogwatch::DialogCloser closer;  // on a screen, the box would wait for a click
    EXPECT_EQ(f.session.CallAbout(nullptr), noErr);
    EXPECT_EQ(f.session.DataSlot(), 0);
    EXPECT_EQ(f.session.Call(filterSelectorFinish), noErr);
    EXPECT_NE(f.session.DataSlot(), 0);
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

TEST(Continue, CallbacksAtEveryHundredthOf250Pixels)
{
    Fresh f;
    ASSERT_EQ(f.session.Run(), noErr);
    const std::vector<std::string> want = {"advance", "progress 0/250", "abort", "progress 100/250", "abort",
                                           "progress 200/250", "abort"};
    EXPECT_EQ(f.session.Log().events, want);
    EXPECT_EQ(f.session.ContinueCalls(), 1) << "one Continue ends the data phase";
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
