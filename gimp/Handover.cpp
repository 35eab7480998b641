/*
 * Moves pixels between GEGL buffers and the memory shared with the worker, converting samples
 * between the layer's precision and the 8 or 16 bits the host works in. One Babl format, chosen at
 * the start, is used for both reading and writing, so the two directions match. The request's
 * width and height must be filled in before any pixels move. The layer is read first, then the
 * selection if there is one, and results are written back after the worker has finished. Large
 * layers go in strips to bound the temporary memory.
 */
#include "gimp/Handover.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "client/HostScale.h"

namespace matteforger::gimpfront {

namespace {

// Rows per strip: a few of GIMP's 64-row tiles, a few MiB at most.
int StripRows(std::size_t rowBytes)
{
    const std::size_t budget = 4u << 20;
    // A row of 64,000 bytes gives 65 rows. A row above 4 MiB still gives one, so the callers'
    // loops always advance, and short rows stop at 256. The inner maximum avoids dividing by zero
    // for an empty row.
    const std::size_t rows = std::max<std::size_t>(1, budget / std::max<std::size_t>(1, rowBytes));
    return static_cast<int>(std::min<std::size_t>(rows, 256));
}

}  // namespace

// Settles everything that follows from the layer's type; width, height and colours are left to the
// caller. Float layers also get 16 host bits, so `kind` is kept to tell them from u16 later.
Handover HandoverFor(bool gray, bool alpha, SampleKind kind, const Babl* own)
{
    Handover h;
    h.kind = kind;
    h.request.gray = gray;
    h.request.planes = (gray ? 1 : 3) + (alpha ? 1 : 0);
    h.request.bits = kind == SampleKind::u8 ? 8 : 16;
    const std::string model = gray ? (alpha ? "Y'A" : "Y'") : (alpha ? "R'G'B'A" : "R'G'B'");
    const char* type = kind == SampleKind::u8 ? " u8" : kind == SampleKind::u16 ? " u16" : " float";
    // The primes in the Babl model names mean gamma-encoded components, so a linear layer is
    // converted on reading and again on writing. Using the layer's own space avoids a change of
    // primaries.
    h.format = babl_format_with_space((model + type).c_str(), own);
    return h;
}

void ColourForLayer(const double srgb[3], const Babl* space, bool gray, double out[3])
{
    for (int k = 0; k < 3; ++k) out[k] = srgb[k];
    // Without a conversion the plain copy made above is the answer.
    if (gray || space == nullptr) return;
    const Babl* fish = babl_fish(babl_format("R'G'B' double"), babl_format_with_space("R'G'B' double", space));
    babl_process(fish, srgb, out, 1);
}

bool ReadLayer(GeglBuffer* layer, const Handover& handover, WorkerProcess* worker, const JobBuffers& buffers,
               std::string* error)
{
    const JobRequest& r = handover.request;
    const int width = static_cast<int>(r.width), height = static_cast<int>(r.height);
    const std::size_t samples = static_cast<std::size_t>(width) * r.planes;  // per row
    const std::size_t hostRow = samples * static_cast<std::size_t>(r.bits / 8);
    // Doubled because float staging needs twice the bytes of a 16-bit host row. A 4000-pixel RGBA
    // row is 32,000 host bytes and 64,000 as floats, which gives strips of 65 rows.
    const int strip = StripRows(hostRow * 2);
    std::vector<std::uint16_t> u16;
    std::vector<float> floats;
    const HostScale16& scale = SharedHostScale16();
    for (int y = 0; y < height; y += strip) {
        const int rows = std::min(strip, height - y);
        const std::size_t count = samples * static_cast<std::size_t>(rows);
        std::uint8_t* to = buffers.in + static_cast<std::size_t>(y) * hostRow;
        // Has to come before the strip is written. The size is the running total from the first
        // row, not the strip's own: with 65-row strips it asks for 65 rows, then 130.
        if (!worker->Commit(static_cast<std::uint64_t>(y + rows) * hostRow, error)) {
            *error = "no room for the layer in shared memory: " + *error;
            return false;
        }
        const GeglRectangle rect = {0, y, width, rows};
        auto* host16 = reinterpret_cast<std::uint16_t*>(to);
        switch (handover.kind) {
            case SampleKind::u8:
                // 8-bit samples need no rescaling, so they go straight into shared memory without
                // a staging copy.
                gegl_buffer_get(layer, &rect, 1.0, handover.format, to, GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
                break;
            case SampleKind::u16:
                u16.resize(count);
                gegl_buffer_get(layer, &rect, 1.0, handover.format, u16.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
                for (std::size_t i = 0; i < count; ++i) host16[i] = scale.ToHost(u16[i]);
                break;
            case SampleKind::floats:
                floats.resize(count);
                gegl_buffer_get(layer, &rect, 1.0, handover.format, floats.data(), GEGL_AUTO_ROWSTRIDE,
                                GEGL_ABYSS_NONE);
                for (std::size_t i = 0; i < count; ++i) host16[i] = FloatToHost16(floats[i]);
                break;
        }
    }
    return true;
}

bool ReadSelection(GeglBuffer* selection, int offsetX, int offsetY, const Handover& handover, WorkerProcess* worker,
                   const JobBuffers& buffers, std::string* error)
{
    // Asks for the whole layout, not just the rows of the layer that ReadLayer asked for, before
    // the mask is written.
    if (!worker->Commit(buffers.layout.total, error)) {
        *error = "no room for the selection in shared memory: " + *error;
        return false;
    }
    const int width = static_cast<int>(handover.request.width), height = static_cast<int>(handover.request.height);
    // Selection values as they are (a channel is linear), outside the image none.
    const GeglRectangle rect = {offsetX, offsetY, width, height};
    // The mask has one byte per pixel, so its row stride is the width. With offsetX -10 the first
    // ten columns lie outside the image and become 0; column 10 is the image's column 0.
    gegl_buffer_get(selection, &rect, 1.0, babl_format("Y u8"), buffers.mask, width, GEGL_ABYSS_NONE);
    return true;
}

// Touches only `bounds` and only the shadow; the layer is read, not changed. The caller must pass
// bounds that lie within the layer, since they index the output directly.
void WriteBack(GeglBuffer* layer, GeglBuffer* shadow, const Handover& handover, const JobBuffers& buffers,
               const GeglRectangle& bounds)
{
    const JobRequest& r = handover.request;
    const std::size_t hostSample = static_cast<std::size_t>(r.bits / 8);
    const std::size_t hostRow = static_cast<std::size_t>(r.width) * r.planes * hostSample;
    const std::size_t samples = static_cast<std::size_t>(bounds.width) * r.planes;  // per strip row
    const std::size_t sampleBytes = handover.kind == SampleKind::floats ? sizeof(float) : hostSample;
    const int strip = StripRows(samples * sampleBytes * 2);
    std::vector<std::uint8_t> rows(handover.kind == SampleKind::u8 ? 0 : samples * sampleBytes * strip);
    for (int y = bounds.y; y < bounds.y + bounds.height; y += strip) {
        const int n = std::min(strip, bounds.y + bounds.height - y);
        const GeglRectangle rect = {bounds.x, y, bounds.width, n};
        // The output holds full layer rows, so the strip starts inside them. For a 100-pixel-wide
        // 16-bit RGB layer a row is 600 bytes, and bounds at x 10, y 5 start at 5 * 600 + 10 * 6 =
        // 3060.
        const std::uint8_t* from =
            buffers.out + static_cast<std::size_t>(y) * hostRow + static_cast<std::size_t>(bounds.x) * r.planes * hostSample;
        if (handover.kind == SampleKind::u8) {
            // The stride is the full layer row, so GEGL steps over the pixels outside the bounds.
            gegl_buffer_set(shadow, &rect, 0, handover.format, from, static_cast<gint>(hostRow));
            continue;
        }
        // The layer's own samples for this strip, then the plug-in's changes on top.
        gegl_buffer_get(layer, &rect, 1.0, handover.format, rows.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
        // The two sides advance differently: the host by a full layer row, the staging copy by a
        // row of the bounds.
        for (int k = 0; k < n; ++k) {
            const auto* host = reinterpret_cast<const std::uint16_t*>(from + static_cast<std::size_t>(k) * hostRow);
            std::uint8_t* row = rows.data() + static_cast<std::size_t>(k) * samples * sampleBytes;
            if (handover.kind == SampleKind::u16)
                SharedHostScale16().MergeBack(host, reinterpret_cast<std::uint16_t*>(row), samples);
            else
                MergeBackFloat(host, reinterpret_cast<float*>(row), samples);
        }
        gegl_buffer_set(shadow, &rect, 0, handover.format, rows.data(), GEGL_AUTO_ROWSTRIDE);
    }
}

}  // namespace matteforger::gimpfront
