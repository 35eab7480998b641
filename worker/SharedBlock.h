// The block the front end and a worker share: one file both map. The first
// page describes the job and carries progress and cancel; the pixels follow
// at the offsets it names. Fixed-width fields only, so the 32-bit and 64-bit
// workers and the native front end agree on every offset. Only the worker
// and the client's own files include it: front ends go through the client.
// Included only by: worker client
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "worker/Protocol.h"

namespace mfshared {

constexpr std::uint32_t blockMagic = 0x4B4C424D;  // "MBLK"
constexpr std::uint64_t headerBytes = 4096;       // pixels start on a page of their own

static_assert(std::atomic<std::int32_t>::is_always_lock_free, "progress and cancel need plain lock-free words");

struct Block {
    std::uint32_t magic;
    std::uint32_t version;  // mfprotocol::version
    // The job, written by the front end before it asks for a run.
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
    // The answer.
    std::int32_t result;
    // The selection, one byte per pixel of the picture (0 outside, 255
    // inside), at this offset; 0: none. The worker hands it to the filter as
    // its mask; the front end merges the result with it afterwards.
    std::uint64_t maskOffset;
};

static_assert(offsetof(Block, width) == 8, "layout");
static_assert(offsetof(Block, foreground) == 28, "layout");
static_assert(offsetof(Block, rectTop) == 40, "layout");
static_assert(offsetof(Block, inOffset) == 48, "layout");
static_assert(offsetof(Block, progressDone) == 64, "layout");
static_assert(offsetof(Block, result) == 76, "layout");
static_assert(offsetof(Block, maskOffset) == 80, "layout");
static_assert(sizeof(Block) == 88, "layout");
static_assert(sizeof(Block) <= headerBytes, "layout");

}  // namespace mfshared
