// The fault guard's recovery, white-box: a call that faults in our code
// gives back the work memory it took and, under Fireworks, unlocks the
// host's handle. The plug-in's objects are linked into this program, so the
// guard covers this program's image and the test can watch the seam.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>

#include "base/Allocation.h"
#include "base/HostKind.h"
#include "hostkit/HostKit.h"

#include "CountingSuite.h"

extern "C" void MF_CDECL PluginMain(host::int16 selector, void* paramBlock, host::intptr* dataSlot,
                                    host::int16* result);

using namespace host;

namespace {

// Bytes taken through the seam and not given back.
std::map<void*, std::size_t> live;
long long liveBytes = 0;
const AllocationObserver counting = {
    [](std::size_t) { return false; },
    [](void* address, std::size_t bytes) {
        live[address] = bytes;
        liveBytes += static_cast<long long>(bytes);
    },
    [](void* address) {
        auto it = live.find(address);
        if (it == live.end()) return;
        liveBytes -= static_cast<long long>(it->second);
        live.erase(it);
    },
};

// Address space that is reserved but not backed: any access faults.
struct Unbacked {
    void* at = VirtualAlloc(nullptr, 1 << 16, MEM_RESERVE, PAGE_NOACCESS);
    ~Unbacked() { VirtualFree(at, 0, MEM_RELEASE); }
};

class FaultRecovery : public testing::Test {
protected:
    void SetUp() override
    {
        live.clear();
        liveBytes = 0;
        allocationObserver = &counting;
    }
    void TearDown() override
    {
        allocationObserver = nullptr;
        hostKind.store(hostOther);
    }
};

TEST_F(FaultRecovery, NoWorkMemoryStaysBehindOverManyFaultingCalls)
{
    hostkit::Image image(64, 16, 4, 1);
    hostkit::Session session(PluginMain);
    session.Prepare(&image, {});
    ASSERT_EQ(session.Call(filterSelectorStart), noErr);
    const long long before = liveBytes;  // the record and the parameter block
    Unbacked bad;
    void* delivered = session.Record().inData;
    for (int i = 0; i < 500; ++i) {
        session.Record().inData = bad.at;  // a host buffer that is not there
        ASSERT_EQ(session.Call(filterSelectorContinue), filterBadParameters) << "call " << i;
        ASSERT_EQ(OutstandingCallWork(), 0) << "call " << i;
    }
    EXPECT_EQ(liveBytes, before) << "the conversion's tables went back after every fault";
    // And the module still converts in the same process.
    session.Record().inData = delivered;
    session.Prepare(&image, {});
    EXPECT_EQ(session.Run(), noErr);
    EXPECT_EQ(OutstandingCallWork(), 0);
}

TEST_F(FaultRecovery, TheHostHandleIsUnlockedAfterAFault)
{
    hostKind.store(hostFireworks);
    CountingSuite suite;
    CountingSuite::locks = CountingSuite::unlocks = 0;
    hostkit::Image image(64, 16, 4, 1);
    hostkit::Session session(PluginMain);
    hostkit::HostOptions options;
    options.handleProcs = &suite.procs;
    session.Prepare(&image, options);
    ASSERT_EQ(session.Call(filterSelectorStart), noErr);
    ASSERT_EQ(CountingSuite::locks, 1);
    ASSERT_EQ(CountingSuite::unlocks, 1);
    Unbacked bad;
    for (int i = 0; i < 20; ++i) {
        session.Record().inData = bad.at;
        ASSERT_EQ(session.Call(filterSelectorContinue), filterBadParameters);
        EXPECT_EQ(CountingSuite::unlocks, CountingSuite::locks) << "call " << i;
    }
    EXPECT_EQ(CountingSuite::locks, 21);
    EXPECT_EQ(OutstandingCallWork(), 0);
}

}  // namespace
