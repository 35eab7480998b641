// Every allocation the module makes, refused one at a time: each call
// answers memFullErr (or carries on where a later call retries), nothing
// reaches the output, and nothing stays allocated that nobody owns.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/Allocation.h"
#include "base/PluginHandle.h"
#include "filter/FilterRun.h"
#include "tests/unit/NativeEntry.h"

using namespace host;
using native::Host;
using native::ScopedHostKind;

namespace {

struct Seam {
    int seen = 0;
    int refuse = -1;  // refuse the allocation with this index; -1 none
    std::vector<std::size_t> sizes;
    std::set<void*> live;
    int strayReleases = 0;
} seam;

const AllocationObserver observer = {
    [](std::size_t bytes) {
        seam.sizes.push_back(bytes);
        return seam.seen++ == seam.refuse;
    },
    [](void* address, std::size_t) { seam.live.insert(address); },
    [](void* address) {
        if (seam.live.erase(address) == 0) ++seam.strayReleases;
    },
};

struct Outcome {
    int16 result;
    bool outputUntouched;
    std::set<void*> unowned;  // still allocated, and neither record nor parameter block
};

// One whole filter run on a fresh slot with the k-th allocation refused.
Outcome RunRefusing(int k, HostKind kind)
{
    ScopedHostKind scoped(kind);
    Host host(30, 9);
    host.Answers().outputFill = 0x3C;
    seam = Seam();
    seam.refuse = k;
    allocationObserver = &observer;
    Outcome outcome = {};
    outcome.result = host.Run();
    outcome.outputUntouched = host.Out() == host.Delivered();

    // What the module keeps on purpose: the record (or under Fireworks, our
    // handle holding it) and the parameter block the host now owns.
    std::set<void*> owned;
    auto own = [&](void* handle) {
        if (handle == nullptr) return;
        owned.insert(handle);
        owned.insert(static_cast<PluginHandle*>(handle)->data);
    };
    own(host.Parameters());
    if (host.Slot() != 0) {
        void* slot = reinterpret_cast<void*>(host.Slot());
        if (kind == hostFireworks) own(slot);
        else owned.insert(slot);
    }
    for (void* p : seam.live)
        if (!owned.count(p)) outcome.unowned.insert(p);
    EXPECT_EQ(seam.strayReleases, 0) << "released something it had not allocated";
    allocationObserver = nullptr;
    return outcome;  // the host gives back what the run kept
}

// The module's list of its own handles is made once, by the first
// Fireworks-style run; it is module state, like the record.
void WarmUp()
{
    static bool done = false;
    if (!done) {
        done = true;
        RunRefusing(-1, hostFireworks);
    }
}

TEST(AllocationFailure, EachAllocationRefusedInTurn)
{
    WarmUp();
    for (HostKind kind : {hostOther, hostFireworks}) {
        SCOPED_TRACE(kind == hostFireworks ? "Fireworks (own handles)" : "other host");
        const Outcome normal = RunRefusing(-1, kind);
        ASSERT_EQ(normal.result, noErr);
        EXPECT_TRUE(normal.unowned.empty());
        const std::vector<std::size_t> sizes = seam.sizes;
        // The record, the handle master and its data, then the conversion's.
        ASSERT_GT(sizes.size(), 3u);
        for (std::size_t k = 0; k < sizes.size(); ++k) {
            SCOPED_TRACE("refusing allocation " + std::to_string(k) + " (" + std::to_string(sizes[k]) + " bytes)");
            const Outcome o = RunRefusing(static_cast<int>(k), kind);
            EXPECT_TRUE(o.unowned.empty()) << o.unowned.size() << " block(s) left that nobody owns";
            if (k == 0) {
                EXPECT_EQ(o.result, memFullErr) << "no record: the first call fails";
            } else if (k < 3) {
                // The parameter block at the record's creation: Parameters'
                // own InitRunState makes it at the second try.
                EXPECT_EQ(o.result, kind == hostFireworks ? memFullErr : noErr);
            } else {
                EXPECT_EQ(o.result, memFullErr) << "a conversion buffer";
            }
            if (o.result != noErr) {
                EXPECT_TRUE(o.outputUntouched) << "a failed run wrote output";
            }
        }
    }
}

TEST(AllocationFailure, NoParameterBlockAtAll)
{
    // Every parameter block refused: Prepare and Start still answer for
    // themselves (Start with what advanceState says), Parameters reports it,
    // and the run converts all the same.
    static const AllocationObserver refuseParameterBlocks = {
        [](std::size_t bytes) { return bytes == sizeof(ParameterBlock); },
        [](void*, std::size_t) {},
        [](void*) {},
    };
    Host host(30, 9);
    allocationObserver = &refuseParameterBlocks;
    EXPECT_EQ(host.Call(filterSelectorPrepare), noErr) << "creation's memFullErr is overwritten";
    EXPECT_EQ(host.Call(filterSelectorStart), noErr) << "advanceState's answer replaces memFullErr";
    EXPECT_EQ(host.Call(filterSelectorContinue), noErr);
    EXPECT_EQ(host.Call(filterSelectorParameters), memFullErr);
    allocationObserver = nullptr;
    EXPECT_EQ(host.Parameters(), nullptr);
    EXPECT_NE(host.Out(), host.Delivered()) << "converted all the same";
    EXPECT_EQ(host.Call(filterSelectorParameters), noErr) << "the next InitRunState tries again";
    EXPECT_NE(host.Parameters(), nullptr);
}

}  // namespace
