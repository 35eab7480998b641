// How much shared memory the batch may hold at once, and the ledger its
// worker threads take their pictures' memory from.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace matteforger {

// The machine's memory (MemTotal), 0 when it cannot be read.
std::uint64_t MachineMemory();
// Room left in the folder's file system, for an unprivileged writer.
std::uint64_t FolderRoom(const std::string& folder);

// "N%" of `machineBytes` (1 to 100), or a size: plain bytes or with K, M
// or G. False when the text is none of these.
bool ReadMemoryShare(const std::string& text, std::uint64_t machineBytes, std::uint64_t* bytes);

// The default share: half the machine's memory, at most the folder's room.
std::uint64_t DefaultMemoryShare(std::uint64_t machineBytes, std::uint64_t folderRoom);

// "1.5 GiB", "40 MiB": for messages.
std::string Size(std::uint64_t bytes);

class MemoryShare {
public:
    explicit MemoryShare(std::uint64_t limit) : limit_(limit) {}

    enum class Taken { yes, tooLarge, cancelled };
    // Takes `bytes` now if the share has them free.
    bool TryTake(std::uint64_t bytes);
    // Waits until the share has `bytes` free. tooLarge: more than the
    // whole share, which no waiting brings.
    Taken Take(std::uint64_t bytes, const std::atomic<bool>& cancel);
    void Give(std::uint64_t bytes);

    std::uint64_t Limit() const { return limit_; }
    std::uint64_t Held();

private:
    const std::uint64_t limit_;
    std::uint64_t held_ = 0;
    std::mutex mutex_;
    std::condition_variable freed_;
};

}  // namespace matteforger
