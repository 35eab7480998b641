// A layer's pixels to the worker and back, in strips of rows as GIMP's own
// filters read and write them: 8- and 16-bit gamma integers go as they are
// (16 bits on the host's scale), every other precision as perceptual floats
// on the host's 16 bits. Nothing of the layer is copied whole: the originals
// a 16-bit or float merge needs are read again from the layer, which stays
// as it was until the shadow is merged. GEGL and babl only, for both fronts.
#pragma once

#include <gegl.h>

#include <string>

#include "client/Job.h"
#include "client/WorkerProcess.h"

namespace matteforger::gimpfront {

enum class SampleKind {
    u8,      // 8-bit gamma integers
    u16,     // 16-bit gamma integers
    floats,  // anything else, as perceptual floats
};

struct Handover {
    SampleKind kind = SampleKind::u8;
    const Babl* format = nullptr;  // what GIMP reads and writes, in the layer's space
    JobRequest request;            // planes, bits and gray filled in
};

// `own` is the layer's own format, whose colour space the hand-over keeps.
Handover HandoverFor(bool gray, bool alpha, SampleKind kind, const Babl* own);

// A colour as GIMP's own Fill stores it in an image whose colour space is
// `space` (a babl space, or a format that has one; null: sRGB): from
// perceptual sRGB components (0..1) into the perceptual components of that
// space. Gray layers keep the components as they are: the filter takes
// their red.
void ColourForLayer(const double srgb[3], const Babl* space, bool gray, double out[3]);

// The whole layer into the job's host buffer, each strip's memory committed
// before it is written. False with the reason.
bool ReadLayer(GeglBuffer* layer, const Handover& handover, WorkerProcess* worker, const JobBuffers& buffers,
               std::string* error);

// The selection over the layer (at `offsetX`, `offsetY` in the image) into
// the job's mask, a byte a pixel, 0 where the layer lies outside the image's
// selection. False with the reason.
bool ReadSelection(GeglBuffer* selection, int offsetX, int offsetY, const Handover& handover, WorkerProcess* worker,
                   const JobBuffers& buffers, std::string* error);

// The plug-in's output for `bounds` into `shadow`. A 16-bit or float sample
// the plug-in left as it was given keeps its value bit for bit.
void WriteBack(GeglBuffer* layer, GeglBuffer* shadow, const Handover& handover, const JobBuffers& buffers,
               const GeglRectangle& bounds);

}  // namespace matteforger::gimpfront
