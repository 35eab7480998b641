#include "client/Job.h"

#include <cmath>

namespace matteforger {

bool FitsHost(long width, long height, std::string* why)
{
    if (width > 0 && height > 0 && width <= hostMaxSide && height <= hostMaxSide) return true;
    *why = std::to_string(width) + " x " + std::to_string(height) + " is " +
           (width > 0 && height > 0 ? "larger than" : "not a size") + " a filter host can hand over (" +
           std::to_string(hostMaxSide) + " x " + std::to_string(hostMaxSide) + ")";
    return false;
}

JobLayout LayoutFor(const JobSpec& spec)
{
    JobLayout layout;
    layout.bytes = std::uint64_t{spec.width} * spec.height * spec.planes * static_cast<unsigned>(spec.bits / 8);
    layout.outAt = spec.inPlace ? 0 : layout.bytes;
    layout.originalAt = layout.outAt + layout.bytes;
    layout.total = layout.originalAt + (spec.bits == 16 ? layout.bytes : 0);
    return layout;
}

std::int32_t ImageModeFor(const JobSpec& spec)
{
    if (spec.gray) return spec.bits == 16 ? host::plugInModeGray16 : host::plugInModeGrayScale;
    return spec.bits == 16 ? host::plugInModeRGB48 : host::plugInModeRGBColor;
}

std::uint16_t ColourComponent(double unit)
{
    if (!(unit > 0)) return 0;
    if (unit >= 1) return 65535;
    return static_cast<std::uint16_t>(std::lround(unit * 65535.0));
}

void DescribeJob(const JobSpec& spec, const JobLayout& layout, mfshared::Block* block)
{
    block->job = spec.job;
    block->width = spec.width;
    block->height = spec.height;
    block->planes = spec.planes;
    block->bytesPerSample = static_cast<std::uint32_t>(spec.bits / 8);
    block->imageMode = ImageModeFor(spec);
    for (int k = 0; k < 3; ++k) {
        block->foreground[k] = spec.foreground[k];
        block->background[k] = spec.background[k];
    }
    block->rectTop = spec.rect.top;
    block->rectLeft = spec.rect.left;
    block->rectBottom = spec.rect.bottom;
    block->rectRight = spec.rect.right;
    block->inOffset = mfshared::headerBytes;
    block->outOffset = mfshared::headerBytes + layout.outAt;
}

}  // namespace matteforger
