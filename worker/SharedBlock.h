// The block the front end and a worker share: one file both map. The first
// page describes the job and carries progress and cancel; the pixels follow
// at the offsets it names. Fixed-width fields only, so the 32-bit and 64-bit
// workers and the native front end agree on every offset.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace mfshared {

constexpr std::uint32_t blockMagic = 0x4B4C424D;  // "MBLK"
constexpr std::uint32_t blockVersion = 1;
constexpr std::uint64_t headerBytes = 4096;       // pixels start on a page of their own

static_assert(std::atomic<std::int32_t>::is_always_lock_free, "progress and cancel need plain lock-free words");

struct Block {
    std::uint32_t magic;
    std::uint32_t version;
    // The job, written by the front end before it asks for a run.
    std::uint32_t job;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t planes;          // transparency, when there is some, last
    std::uint32_t bytesPerSample;  // 1, or 2 on the host's 0..32768 scale
    std::int32_t imageMode;
    std::uint16_t foreground[3];
    std::uint16_t background[3];
    std::int16_t rectTop, rectLeft, rectBottom, rectRight;  // all 0: the whole picture
    std::uint64_t inOffset;
    std::uint64_t outOffset;  // equal to inOffset: the plug-in filters in place
    // While it runs: the worker writes progress, the front end sets cancel.
    std::atomic<std::int32_t> progressDone;
    std::atomic<std::int32_t> progressTotal;
    std::atomic<std::int32_t> cancel;
    std::atomic<std::int32_t> abortChecks;
    // The answer.
    std::int32_t result;
    std::uint32_t reserved;
};

static_assert(offsetof(Block, foreground) == 32, "layout");
static_assert(offsetof(Block, rectTop) == 44, "layout");
static_assert(offsetof(Block, inOffset) == 56, "layout");
static_assert(offsetof(Block, progressDone) == 72, "layout");
static_assert(offsetof(Block, result) == 88, "layout");
static_assert(sizeof(Block) == 96, "layout");
static_assert(sizeof(Block) <= headerBytes, "layout");

// The worker's exit codes, for the front end's messages.
enum WorkerExit {
    workerDone = 0,           // stdin closed: no more jobs
    workerBadArguments = 2,
    workerCannotLoad = 3,     // the plug-in file would not load (message on the answer line)
    workerNoEntryPoint = 4,
    workerCannotMap = 5,      // the shared file could not be opened or mapped
    workerOrphaned = 6,       // standard input ended while it was busy: the front end is gone
    workerFault = 70,         // the plug-in raised an exception nobody handled
};

}  // namespace mfshared
