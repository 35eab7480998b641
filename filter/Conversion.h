// The transparency-to-mask pass: portable, no Windows call, no module state.
#pragma once

#include "filter/HostColours.h"
#include "hostapi/HostInterface.h"

// Everything one pass needs, copied out of the host's record by the caller.
// Both buffers hold `planes` interleaved samples per pixel.
struct ConversionJob {
    const void* inData;
    host::int32 inRowBytes;
    host::int32 inColumnBytes;
    void* outData;
    host::int32 outRowBytes;
    host::int32 outColumnBytes;
    host::Rect rect;              // the area converted, in buffer coordinates
    host::int16 mode;             // the host's image mode
    host::int16 planes;
    HostColours colours;          // already on 0..1
    host::ProgressProc progress;  // null: no progress shown
    host::TestAbortProc abort;    // null: no cancel check
};

// The job a host's record describes over `rect`, with its colours on the
// scale `kind` and the record say; progress only when `showProgress`.
ConversionJob ConversionJobFromRecord(const host::FilterRecord& fr, const host::Rect& rect, HostKind kind,
                                      bool showProgress);

// Converts the job's rectangle of the delivered pixels into the foreground
// to background mix weighted by opacity. Answers noErr, userCanceledErr on a
// cancel, filterBadParameters for missing buffers or memFullErr; outData is
// written only after the last cancel check passed, and not at all for an
// empty rectangle.
host::OSErr ConvertTransparencyToMask(const ConversionJob& job);
