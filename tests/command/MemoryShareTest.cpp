// The batch's share of memory: read as a share or a size, and held by
// many takers at once without going over.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "command/MemoryShare.h"

using namespace matteforger;

namespace {

TEST(MemoryShare, ReadAsAShareOrASize)
{
    const std::uint64_t machine = std::uint64_t{16} << 30;
    const struct {
        const char* text;
        bool ok;
        std::uint64_t bytes;
    } cases[] = {
        {"50%", true, machine / 2}, {"100%", true, machine}, {"1%", true, machine / 100},
        {"512M", true, 512u << 20},        {"2G", true, std::uint64_t{2} << 30}, {"64k", true, 64u << 10},
        {"1000000", true, 1000000},        {"0%", false, 0},  {"101%", false, 0}, {"0", false, 0},
        {"", false, 0},                    {"%", false, 0},   {"-5M", false, 0},  {"1.5G", false, 0},
        {"12T", false, 0},                 {"M", false, 0},
    };
    for (const auto& c : cases) {
        std::uint64_t bytes = 0;
        EXPECT_EQ(ReadMemoryShare(c.text, machine, &bytes), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        }
    }
    EXPECT_GT(MachineMemory(), 0u);
    // Half the machine, unless the folder has less room.
    EXPECT_EQ(DefaultMemoryShare(machine, std::uint64_t{100} << 30), machine / 2);
    EXPECT_EQ(DefaultMemoryShare(machine, std::uint64_t{3} << 30), std::uint64_t{3} << 30);
    EXPECT_EQ(DefaultMemoryShare(machine, 0), machine / 2);
}

TEST(MemoryShare, TakersWaitForWhatIsGivenAndNeverExceedIt)
{
    MemoryShare share(100);
    const std::atomic<bool> never{false};
    EXPECT_EQ(share.Take(101, never), MemoryShare::Taken::tooLarge);
    EXPECT_TRUE(share.TryTake(60));
    EXPECT_FALSE(share.TryTake(41));
    // Eight threads each taking 30 a thousand times: never more than 100 held.
    std::atomic<std::uint64_t> inUse{60}, most{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                ASSERT_EQ(share.Take(30, never), MemoryShare::Taken::yes);
                const std::uint64_t now = inUse += 30;
                for (std::uint64_t seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
                }
                inUse -= 30;
                share.Give(30);
            }
        });
    // Counted out before it is given back, as the takers do: the other way
    // round a taker could count its 30 while these 60 still count.
    inUse -= 60;
    share.Give(60);
    for (std::thread& t : threads) t.join();
    EXPECT_LE(most.load(), 100u);
    EXPECT_EQ(share.Held(), 0u);
    // A waiter stops when cancelled.
    EXPECT_TRUE(share.TryTake(100));
    const std::atomic<bool> cancelled{true};
    EXPECT_EQ(share.Take(1, cancelled), MemoryShare::Taken::cancelled);
}

}  // namespace
