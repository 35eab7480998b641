/*
 * Converts a memory-share text into bytes, measures the machine and a folder, and keeps a ledger
 * of shared memory against a fixed limit. The ledger only counts: Take and TryTake add to held_
 * under the mutex, and Give subtracts and wakes the waiters, so whoever took bytes must give the
 * same number back.
 */
#include "command/MemoryShare.h"

#include <sys/statvfs.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace matteforger {

std::uint64_t MachineMemory()
{
    std::ifstream info("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    while (info >> key) {
        if (key == "MemTotal:" && info >> kib) return kib << 10;
        info.ignore(256, '\n');
    }
    return 0;
}

std::uint64_t FolderRoom(const std::string& folder)
{
    struct statvfs fs;
    if (statvfs(folder.c_str(), &fs) != 0) return 0;
    return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
}

bool ReadMemoryShare(const std::string& text, std::uint64_t machineBytes, std::uint64_t* bytes)
{
    std::string digits = text;
    char unit = '\0';
    if (!digits.empty() && std::strchr("%kKmMgG", digits.back()) != nullptr) {
        unit = digits.back();
        digits.pop_back();
    }
    if (digits.empty() || digits.size() > 12 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const std::uint64_t n = std::strtoull(digits.c_str(), nullptr, 10);
    if (n == 0) return false;
    switch (unit) {
        // Dividing first keeps big totals from overflowing, and the remainder adds its own part:
        // 50% of 1050 is 10 * 50 + 50 * 50 / 100 = 525.
        case '%':
            if (n > 100) return false;
            *bytes = machineBytes / 100 * n + machineBytes % 100 * n / 100;
            // An unreadable machine total is 0, so a percentage of it is refused.
            return *bytes > 0;
        case 'k': case 'K': *bytes = n << 10; return true;
        case 'm': case 'M': *bytes = n << 20; return true;
        case 'g': case 'G': *bytes = n << 30; return true;
        default: *bytes = n; return true;
    }
}

std::uint64_t DefaultMemoryShare(std::uint64_t machineBytes, std::uint64_t folderRoom)
{
    const std::uint64_t half = machineBytes / 2;
    if (half == 0) return folderRoom;
    return folderRoom > 0 && folderRoom < half ? folderRoom : half;
}

std::string Size(std::uint64_t bytes)
{
    char text[32];
    if (bytes >= (std::uint64_t{1} << 30))
        std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / (1 << 30));
    else
        std::snprintf(text, sizeof text, "%llu MiB", static_cast<unsigned long long>((bytes + (1 << 20) - 1) >> 20));
    return text;
}

bool MemoryShare::TryTake(std::uint64_t bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // held_ stays within limit_, so the subtraction cannot wrap, as held_ + bytes could.
    if (bytes > limit_ - held_) return false;
    held_ += bytes;
    return true;
}

MemoryShare::Taken MemoryShare::Take(std::uint64_t bytes, const std::atomic<bool>& cancel)
{
    if (bytes > limit_) return Taken::tooLarge;
    std::unique_lock<std::mutex> lock(mutex_);
    while (bytes > limit_ - held_) {
        if (cancel.load()) return Taken::cancelled;
        // A cancel does not signal freed_, so the wait looks again after 50 ms.
        freed_.wait_for(lock, std::chrono::milliseconds(50));
    }
    held_ += bytes;
    return Taken::yes;
}

void MemoryShare::Give(std::uint64_t bytes)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Giving back too much stops at 0 instead of wrapping to a huge count.
        held_ -= bytes < held_ ? bytes : held_;
    }
    freed_.notify_all();
}

std::uint64_t MemoryShare::Held()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return held_;
}

}  // namespace matteforger
