// One picture's job as every front end describes it to the worker client:
// the picture's size, kind, colours and rectangle, and where its buffers sit
// in the shared file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "hostapi/HostInterface.h"

namespace matteforger {

// The largest picture a filter host can describe: its rectangles are 16-bit.
inline constexpr long hostMaxSide = 32767;

// False with the reason when a width x height picture is too big to hand over.
bool FitsHost(long width, long height, std::string* why);

struct JobRequest {
    std::uint32_t width = 0, height = 0;
    std::uint32_t planes = 0;  // transparency, when there is some, last
    int bits = 8;              // 8, or 16 on the host's 0..32768 scale
    bool gray = false;
    std::uint16_t foreground[3] = {0, 0, 0};  // 0..65535 per component
    std::uint16_t background[3] = {65535, 65535, 65535};
    host::Rect rect = {0, 0, 0, 0};  // all 0: the whole picture
    bool inPlace = true;             // the built plug-in filters in place; others get an output buffer
    // The user's selection goes along as the filter's mask (JobBuffers::mask,
    // one byte per pixel); the front end merges the result with it.
    bool selection = false;
};

// Byte offsets from the start of the pixels. The shared file holds only
// what the worker reads and writes: a front end's own originals (the file's
// 16-bit samples, GIMP's floats) stay on its side.
struct JobLayout {
    std::uint64_t bytes = 0;  // one copy of the picture in the host's layout
    std::uint64_t outAt = 0;  // the output: 0 when in place
    std::uint64_t maskAt = 0;  // the selection: 0 when there is none
    std::uint64_t total = 0;   // all of them, what the shared file must hold
};

JobLayout SharedLayout(const JobRequest& request);

// Where a prepared job's buffers lie (WorkerProcess::Prepare).
struct JobBuffers {
    std::uint8_t* in = nullptr;         // the host's buffer: the front end fills it
    std::uint8_t* out = nullptr;  // the plug-in's output, after the run
    std::uint8_t* mask = nullptr;  // the selection, width x height bytes: the front end fills it
    JobLayout layout;
};

// The image mode a host names for such a picture.
std::int32_t ImageModeFor(const JobRequest& request);

// A rectangle as a selection mask of width x height bytes: 255 inside, 0
// outside (all 0: the whole picture).
void RectangleMask(std::uint32_t width, std::uint32_t height, const host::Rect& rect, std::uint8_t* mask);

// Every pixel of `out` outside `rect` back as `in` has it: pixelBytes per
// pixel, rows without padding.
void KeepOutside(const host::Rect& rect, std::uint32_t width, std::uint32_t height, std::size_t pixelBytes,
                 const std::uint8_t* in, std::uint8_t* out);

// 0..1 to a component on the 0..65535 scale, rounded to nearest; out of range clamps.
std::uint16_t ColourComponent(double unit);

}  // namespace matteforger
