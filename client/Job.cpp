#include "client/Job.h"

#include <cmath>

#include "client/JobBlock.h"

namespace matteforger {

bool FitsHost(long width, long height, std::string* why)
{
    if (width > 0 && height > 0 && width <= hostMaxSide && height <= hostMaxSide) return true;
    *why = std::to_string(width) + " x " + std::to_string(height) + " is " +
           (width > 0 && height > 0 ? "larger than" : "not a size") + " a filter host can hand over (" +
           std::to_string(hostMaxSide) + " x " + std::to_string(hostMaxSide) + ")";
    return false;
}

JobLayout SharedLayout(const JobRequest& request)
{
    JobLayout layout;
    layout.bytes = std::uint64_t{request.width} * request.height * request.planes * static_cast<unsigned>(request.bits / 8);
    layout.outAt = request.inPlace ? 0 : layout.bytes;
    layout.total = layout.outAt + layout.bytes;
    return layout;
}

std::int32_t ImageModeFor(const JobRequest& request)
{
    if (request.gray) return request.bits == 16 ? host::plugInModeGray16 : host::plugInModeGrayScale;
    return request.bits == 16 ? host::plugInModeRGB48 : host::plugInModeRGBColor;
}

std::uint16_t ColourComponent(double unit)
{
    if (!(unit > 0)) return 0;
    if (unit >= 1) return 65535;
    return static_cast<std::uint16_t>(std::lround(unit * 65535.0));
}

void DescribeJob(const JobRequest& request, const JobLayout& layout, mfshared::Block* block)
{
    block->width = request.width;
    block->height = request.height;
    block->planes = request.planes;
    block->bytesPerSample = static_cast<std::uint32_t>(request.bits / 8);
    block->imageMode = ImageModeFor(request);
    for (int k = 0; k < 3; ++k) {
        block->foreground[k] = request.foreground[k];
        block->background[k] = request.background[k];
    }
    block->rectTop = request.rect.top;
    block->rectLeft = request.rect.left;
    block->rectBottom = request.rect.bottom;
    block->rectRight = request.rect.right;
    block->inOffset = mfshared::headerBytes;
    block->outOffset = mfshared::headerBytes + layout.outAt;
}

}  // namespace matteforger
