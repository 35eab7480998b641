/*
 * Turns a job request into what the shared file needs: buffer offsets, an image mode and the
 * filled header block. SharedLayout counts its offsets from the first pixel, and DescribeJob then
 * moves them behind the header. RectangleMask and KeepOutside clamp a rectangle through the same
 * helper, so they agree on which pixels are inside.
 */
#include "client/Job.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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
    // The 64-bit first factor keeps the product from wrapping: 32767 x 32767 pixels of 4 planes at
    // 16 bits take about 8.6 billion bytes.
    layout.bytes = std::uint64_t{request.width} * request.height * request.planes * static_cast<unsigned>(request.bits / 8);
    layout.outAt = request.inPlace ? 0 : layout.bytes;
    layout.total = layout.outAt + layout.bytes;
    // The mask follows the pixels: 100 x 50 at 4 planes and 8 bits in place takes 20000 bytes, so
    // maskAt is 20000 and total 25000.
    if (request.selection) {
        layout.maskAt = layout.total;
        layout.total += std::uint64_t{request.width} * request.height;
    }
    return layout;
}

std::int32_t ImageModeFor(const JobRequest& request)
{
    if (request.gray) return request.bits == 16 ? host::plugInModeGray16 : host::plugInModeGrayScale;
    return request.bits == 16 ? host::plugInModeRGB48 : host::plugInModeRGBColor;
}

namespace {

// The rectangle clamped to the picture; all 0 is the whole picture.
host::Rect Clamped(const host::Rect& r, std::uint32_t width, std::uint32_t height)
{
    if (r.top == 0 && r.left == 0 && r.bottom == 0 && r.right == 0)
        return {0, 0, static_cast<std::int16_t>(height), static_cast<std::int16_t>(width)};
    const auto clamp = [](int v, std::uint32_t most) {
        return static_cast<std::int16_t>(std::min<long>(std::max(v, 0), static_cast<long>(most)));
    };
    // Clamping does not put the edges in order. A rectangle whose right is not beyond its left
    // comes out empty or reversed, so both callers test for that.
    return {clamp(r.top, height), clamp(r.left, width), clamp(r.bottom, height), clamp(r.right, width)};
}

}  // namespace

void RectangleMask(std::uint32_t width, std::uint32_t height, const host::Rect& rect, std::uint8_t* mask)
{
    const host::Rect r = Clamped(rect, width, height);
    std::memset(mask, 0, std::size_t{width} * height);
    for (int y = r.top; y < r.bottom; ++y)
        if (r.right > r.left) std::memset(mask + std::size_t(y) * width + r.left, 255, std::size_t(r.right - r.left));
}

void KeepOutside(const host::Rect& rect, std::uint32_t width, std::uint32_t height, std::size_t pixelBytes,
                 const std::uint8_t* in, std::uint8_t* out)
{
    const host::Rect r = Clamped(rect, width, height);
    const std::size_t row = width * pixelBytes;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::size_t at = y * row;
        // Rows above or below the rectangle are copied whole, and so is each row when the
        // rectangle has no width.
        if (static_cast<int>(y) < r.top || static_cast<int>(y) >= r.bottom || r.right <= r.left) {
            std::memcpy(out + at, in + at, row);
            continue;
        }
        // Only the margins are copied here. With width 10, left 2, right 7 and 4 bytes a pixel,
        // that is 8 bytes at 0 and 12 at 28.
        std::memcpy(out + at, in + at, std::size_t(r.left) * pixelBytes);
        const std::size_t right = std::size_t(r.right) * pixelBytes;
        std::memcpy(out + at + right, in + at + right, row - right);
    }
}

std::uint16_t ColourComponent(double unit)
{
    // Written this way round so that NaN, which fails the comparison, gives 0 too.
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
    // 0 can stand for no mask, since a real one lies behind the header.
    block->maskOffset = request.selection ? mfshared::headerBytes + layout.maskAt : 0;
}

}  // namespace matteforger
