// Conversion jobs as the tests lay out their buffers: in and out alike,
// `planes` interleaved samples a pixel, rows of the packed width plus
// `padding` bytes (negative: rows overlap), the whole picture converted.
// Colours, progress and the cancel check are the caller's to set.
#pragma once

#include "filter/Conversion.h"
#include "tests/common/LiteralConversion.h"

namespace jobs {

inline ConversionJob Whole(const void* in, void* out, host::int16 mode, int planes, int width, int height,
                           int padding = 0)
{
    ConversionJob job = {};
    job.mode = mode;
    job.planes = static_cast<host::int16>(planes);
    job.inData = in;
    job.outData = out;
    job.inColumnBytes = job.outColumnBytes = planes * literal::BytesPerSample(mode);
    job.inRowBytes = job.outRowBytes = width * job.inColumnBytes + padding;
    job.rect = {0, 0, static_cast<host::int16>(height), static_cast<host::int16>(width)};
    return job;
}

}  // namespace jobs
