/*
 * Answers the callbacks an image filter makes to its host: memory, resources, properties,
 * descriptors, colours, previews and suites asked for by name. The callbacks are plain C functions
 * with no context of their own, so they find their state through the one active SuiteSet, which
 * Fill or a Scope must set before the filter runs. Fill also hangs the procedure tables built by
 * the constructor on the filter's record. The set looks up handles, buffers, blocks and tokens in
 * its own maps and counts their memory against one budget. Descriptors travel between filter and
 * host as flat bytes inside handles.
 */
#include "hostkit/HostSuites.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

using namespace host;

namespace hostkit {

// ---- Descriptor bytes ----------------------------------------------------------
// "MFD1", the item count, then per item: key, type, number, unit, the real
// as its 8 bytes, the length of the bytes and the bytes; all little-endian.

namespace {

// Four characters without a terminating zero, so it is copied and compared with an explicit length
// of 4 and must not be passed to a string function.
const char descriptorMagic[4] = {'M', 'F', 'D', '1'};

// Packs a four-character literal with the first character in the top byte: "8BIM" gives
// 0x3842494D. The array reference of length 5 makes a literal of another length fail to compile,
// and constexpr lets the result stand as a case label in GetProperty and SetProperty.
constexpr OSType Code(const char (&c)[5])
{
    // Going through unsigned char stops a character above 0x7F from being sign-extended over the
    // bytes above it.
    return static_cast<OSType>(static_cast<unsigned char>(c[0])) << 24 |
           static_cast<OSType>(static_cast<unsigned char>(c[1])) << 16 |
           static_cast<OSType>(static_cast<unsigned char>(c[2])) << 8 | static_cast<unsigned char>(c[3]);
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    // The lowest byte goes first, whatever the byte order of the machine: 0x01020304 is stored as
    // 04 03 02 01.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Reads four bytes at `at` and moves `at` past them. On failure neither `at` nor the output
// changes, so the caller can simply give up.
bool Get32(const std::vector<std::uint8_t>& in, std::size_t& at, std::uint32_t* v)
{
    // If `at` were past the end the subtraction would wrap to a huge number and pass the first
    // test; the second test catches that case.
    if (in.size() - at < 4 || at > in.size()) return false;
    *v = 0;
    for (int i = 0; i < 4; ++i) *v |= static_cast<std::uint32_t>(in[at + i]) << (8 * i);
    at += 4;
    return true;
}

// Makes a code readable for the notes of what was missing. A byte outside printable ASCII becomes
// '?', so two different codes can give the same text.
std::string CodeText(OSType code)
{
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>(code >> shift);
        s += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return "'" + s + "'";
}

}  // namespace

// Lays the items out in the order they were put. The header takes 8 bytes and an item 28 plus its
// own bytes, so a descriptor with one integer is 36 bytes long. DecodeDescriptor must read the
// fields in exactly this order.
std::vector<std::uint8_t> EncodeDescriptor(const std::vector<DescriptorItem>& items)
{
    std::vector<std::uint8_t> out(descriptorMagic, descriptorMagic + 4);
    Put32(out, static_cast<std::uint32_t>(items.size()));
    for (const DescriptorItem& item : items) {
        Put32(out, item.key);
        Put32(out, item.type);
        Put32(out, item.number);
        Put32(out, item.unit);
        std::uint64_t real;
        // The bits of the double are carried over unchanged through an integer, low half first, so
        // the value read back is exact.
        std::memcpy(&real, &item.real, 8);
        Put32(out, static_cast<std::uint32_t>(real));
        Put32(out, static_cast<std::uint32_t>(real >> 32));
        Put32(out, static_cast<std::uint32_t>(item.bytes.size()));
        out.insert(out.end(), item.bytes.begin(), item.bytes.end());
    }
    return out;
}

// Reverses EncodeDescriptor. The items are gathered in a local list and handed over at the very
// end, so the caller gets either the whole descriptor or an empty list, never a part of it.
bool DecodeDescriptor(const std::vector<std::uint8_t>& bytes, std::vector<DescriptorItem>* items)
{
    items->clear();
    if (bytes.size() < 8 || std::memcmp(bytes.data(), descriptorMagic, 4) != 0) return false;
    // The magic has been compared already; reading goes on at the count.
    std::size_t at = 4;
    std::uint32_t count = 0;
    if (!Get32(bytes, at, &count)) return false;
    std::vector<DescriptorItem> read;
    // The count comes from the bytes and may be far too large. Nothing is reserved from it: the
    // loop ends with a failed read as soon as the bytes run out.
    for (std::uint32_t i = 0; i < count; ++i) {
        DescriptorItem item;
        std::uint32_t lo, hi, length;
        // After the last successful Get32 `at` is at most the size, so the subtraction cannot
        // wrap. Comparing the remainder with the length also avoids an addition that could
        // overflow.
        if (!Get32(bytes, at, &item.key) || !Get32(bytes, at, &item.type) || !Get32(bytes, at, &item.number) ||
            !Get32(bytes, at, &item.unit) || !Get32(bytes, at, &lo) || !Get32(bytes, at, &hi) ||
            !Get32(bytes, at, &length) || bytes.size() - at < length)
            return false;
        const std::uint64_t real = static_cast<std::uint64_t>(hi) << 32 | lo;
        std::memcpy(&item.real, &real, 8);
        item.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                          bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
        read.push_back(std::move(item));
    }
    // Bytes left over after the last item mean the count and the contents disagree, and the
    // descriptor is refused.
    if (at != bytes.size()) return false;
    *items = std::move(read);
    return true;
}

// ---- Colour conversion -----------------------------------------------------------
// Every space through RGB on 0..1 (sRGB with a D65 white for XYZ and Lab).

namespace {

// The common form between ToRgb and FromRgb: gamma-encoded components, not linear light.
struct Rgb {
    double r, g, b;
};

double Clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }
// Rounds to nearest after clamping, so the result stays in 0..255: 0.5 gives 127.5 and becomes
// 128.
int16 Byte(double unit) { return static_cast<int16>(std::lround(Clamp01(unit) * 255.0)); }

// The sRGB transfer curve and, below it, its inverse. Both have a straight piece near black, where
// the power curve alone would be too steep.
double Linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double Gamma(double c) { return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1 / 2.4) - 0.055; }

// With Y scaled to 1, these equal the row sums of the matrix in RgbToXyz, so RGB white lands
// exactly on the white point and keeps a and b at zero in Lab.
const double whiteX = 0.95047, whiteY = 1.0, whiteZ = 1.08883;

void RgbToXyz(const Rgb& c, double* x, double* y, double* z)
{
    const double r = Linear(c.r), g = Linear(c.g), b = Linear(c.b);
    *x = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
    *y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    *z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
}

// Uses the inverse of the matrix in RgbToXyz; the two belong together and must be changed
// together.
Rgb XyzToRgb(double x, double y, double z)
{
    const double r = 3.2404542 * x - 1.5371385 * y - 0.4985314 * z;
    const double g = -0.9692660 * x + 1.8760108 * y + 0.0415560 * z;
    const double b = 0.0556434 * x - 0.2040259 * y + 1.0572252 * z;
    // A colour outside the RGB gamut gives components below 0 or above 1. They are clipped before
    // Gamma, and again after it to take off rounding at the ends.
    return {Clamp01(Gamma(Clamp01(r))), Clamp01(Gamma(Clamp01(g))), Clamp01(Gamma(Clamp01(b)))};
}

// The cube root and the straight piece meet at t = 216/24389: the root gives 6/29 and the line
// gives (8 + 16) / 116, which is the same 0.2069. LabInverse tests the cube of its argument
// against the same limit, so each value goes back through the piece it came from.
double LabF(double t) { return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116; }
double LabInverse(double f) { return f * f * f > 216.0 / 24389 ? f * f * f : (116 * f - 16) / (24389.0 / 27); }

// Hue in degrees 0..360, the other two 0..1.
Rgb FromHue(double hue, double chroma, double lowest)
{
    // Turns the hue into a sector 0..6 of 60 degrees. One lift by 360 covers hues down to -360;
    // fmod brings larger ones back, so 360 is red again.
    const double h = std::fmod(hue < 0 ? hue + 360 : hue, 360.0) / 60.0;
    // The second strongest component rises and falls across each pair of sectors. At 90 degrees h
    // is 1.5 and x is half the chroma, which with full green gives a yellowish green.
    const double x = chroma * (1 - std::fabs(std::fmod(h, 2.0) - 1));
    double r = 0, g = 0, b = 0;
    if (h < 1) r = chroma, g = x;
    else if (h < 2) r = x, g = chroma;
    else if (h < 3) g = chroma, b = x;
    else if (h < 4) g = x, b = chroma;
    else if (h < 5) r = x, b = chroma;
    else r = chroma, b = x;
    // Adding the lowest component to all three turns pure hue and chroma into the wanted
    // brightness or lightness.
    return {r + lowest, g + lowest, b + lowest};
}

// Gives degrees from 0 up to 360. The caller passes the maximum and the spread it has already
// worked out, and `highest` must be one of the three components itself, as it is compared for
// equality.
double HueOf(const Rgb& c, double highest, double chroma)
{
    // A grey has no hue; 0 is returned and the divisions below by a zero chroma are avoided.
    if (chroma <= 0) return 0;
    double h;
    if (highest == c.r) h = std::fmod((c.g - c.b) / chroma, 6.0);
    else if (highest == c.g) h = (c.b - c.r) / chroma + 2;
    else h = (c.r - c.g) / chroma + 4;
    h *= 60;
    // Hues between blue and red come out negative in the red case: magenta (1, 0, 1) gives -1,
    // then -60, and is returned as 300.
    return h < 0 ? h + 360 : h;
}

int16 Hue(double degrees)
{
    const long h = std::lround(degrees);
    // Rounding can reach the full circle: 359.6 becomes 360 and is returned as 0.
    return static_cast<int16>(h >= 360 ? h - 360 : h);
}

// Components are 0..255, with two exceptions: the hue of HSB and HSL is in whole degrees, and a
// and b of Lab are stored with 128 added. Returns false and leaves `out` alone for a space it does
// not know.
bool ToRgb(int16 space, const int16 c[4], Rgb* out)
{
    // Clamping is left to the cases, since the hue and the Lab offsets must not be squeezed into
    // 0..1.
    const double a = c[0] / 255.0, b = c[1] / 255.0, d = c[2] / 255.0;
    switch (space) {
        case rgbSpace:
            *out = {Clamp01(a), Clamp01(b), Clamp01(d)};
            return true;
        case graySpace:
            *out = {Clamp01(a), Clamp01(a), Clamp01(a)};
            return true;
        case cmykSpace: {
            // Here 255 is full ink, the opposite of the CMYK pixels in PreviewFromPixelMap. What a
            // coloured ink lets through is dimmed by the black.
            const double k = Clamp01(c[3] / 255.0);
            *out = {(1 - Clamp01(a)) * (1 - k), (1 - Clamp01(b)) * (1 - k), (1 - Clamp01(d)) * (1 - k)};
            return true;
        }
        case hsbSpace: {
            // Brightness is the highest component, so the lowest is brightness minus chroma. For
            // 120, 255, 255 the chroma is 1 and the lowest 0, and FromHue gives pure green.
            const double s = Clamp01(b), v = Clamp01(d), chroma = v * s;
            *out = FromHue(c[0], chroma, v - chroma);
            return true;
        }
        case hslSpace: {
            // Lightness lies midway between the highest and lowest component, hence half the
            // chroma is taken off below. The chroma possible shrinks towards black and white,
            // being largest at a lightness of one half.
            const double s = Clamp01(b), l = Clamp01(d), chroma = (1 - std::fabs(2 * l - 1)) * s;
            *out = FromHue(c[0], chroma, l - chroma / 2);
            return true;
        }
        case xyzSpace:
            *out = XyzToRgb(Clamp01(a) * whiteX, Clamp01(b) * whiteY, Clamp01(d) * whiteZ);
            return true;
        case labSpace: {
            // L is stored with 255 for 100. For 255, 128, 128 this gives fy = 116 / 116 = 1, fx
            // and fz are 1 too, and the colour is white.
            const double fy = (c[0] / 255.0 * 100 + 16) / 116;
            const double fx = fy + (c[1] - 128) / 500.0, fz = fy - (c[2] - 128) / 200.0;
            *out = XyzToRgb(LabInverse(fx) * whiteX, LabInverse(fy) * whiteY, LabInverse(fz) * whiteZ);
            return true;
        }
        default:
            return false;
    }
}

// The counterpart of ToRgb, with the same scaling of the components. It writes just the ones the
// space has: grey sets out[0] alone. The caller must have zeroed the array first.
bool FromRgb(int16 space, const Rgb& c, int16 out[4])
{
    const double highest = std::max({c.r, c.g, c.b}), lowest = std::min({c.r, c.g, c.b});
    const double chroma = highest - lowest;
    switch (space) {
        case rgbSpace:
            out[0] = Byte(c.r), out[1] = Byte(c.g), out[2] = Byte(c.b);
            return true;
        case graySpace:
            // Weights the encoded components directly. They add up to 1, so a neutral colour keeps
            // its value.
            out[0] = Byte(0.299 * c.r + 0.587 * c.g + 0.114 * c.b);
            return true;
        case cmykSpace: {
            // Black takes what all three share; nothing is left for the inks of black itself.
            const auto ink = [highest](double v) { return highest > 0 ? (highest - v) / highest : 0.0; };
            // For pure red the highest component is 1, which gives 0, 255, 255, 0. For black the
            // highest is 0; the inks are then 0 and black is 255, without dividing by zero.
            out[0] = Byte(ink(c.r)), out[1] = Byte(ink(c.g)), out[2] = Byte(ink(c.b)), out[3] = Byte(1 - highest);
            return true;
        }
        case hsbSpace:
            out[0] = Hue(HueOf(c, highest, chroma));
            // Saturation is the chroma as a share of the brightness; black has none and is given
            // 0.
            out[1] = Byte(highest > 0 ? chroma / highest : 0), out[2] = Byte(highest);
            return true;
        case hslSpace: {
            const double l = (highest + lowest) / 2;
            // At black and white the divisor is 0, but there the chroma is 0 as well and the test
            // catches it.
            const double s = chroma <= 0 ? 0 : chroma / (1 - std::fabs(2 * l - 1));
            out[0] = Hue(HueOf(c, highest, chroma)), out[1] = Byte(s), out[2] = Byte(l);
            return true;
        }
        case xyzSpace: {
            double x, y, z;
            RgbToXyz(c, &x, &y, &z);
            // Stored relative to the white point, as ToRgb expects. Without the division Z of
            // white, 1.08883, would be clipped.
            out[0] = Byte(x / whiteX), out[1] = Byte(y / whiteY), out[2] = Byte(z / whiteZ);
            return true;
        }
        case labSpace: {
            double x, y, z;
            RgbToXyz(c, &x, &y, &z);
            const double fx = LabF(x / whiteX), fy = LabF(y / whiteY), fz = LabF(z / whiteZ);
            const double l = 116 * fy - 16;
            // Clamped while still a long, so a strong colour stops at the end of the byte range: 0
            // stands for -128 and 255 for 127.
            const auto offset = [](double v) { return static_cast<int16>(std::clamp(std::lround(v + 128), 0L, 255L)); };
            out[0] = Byte(l / 100), out[1] = offset(500 * (fx - fy)), out[2] = offset(200 * (fy - fz));
            return true;
        }
        default:
            return false;
    }
}

}  // namespace

// Converts the components in place and changes them only on success. The result is rounded to
// bytes or whole degrees, so going there and back may shift a value slightly.
OSErr ConvertColour(int16 from, int16 to, int16 components[4])
{
    // Must come before the range check, which would otherwise judge the marker itself rather than
    // the space it stands for.
    if (to == chosenSpace) to = from;
    if (from < rgbSpace || from > xyzSpace || to < rgbSpace || to > xyzSpace) return paramErr;
    // Equal spaces return early, so the components keep their exact values and are not clamped.
    if (from == to) return noErr;
    Rgb rgb = {0, 0, 0};
    ToRgb(from, components, &rgb);
    // Zeroed because FromRgb leaves the components a space lacks untouched; those come back as 0.
    int16 out[4] = {0, 0, 0, 0};
    FromRgb(to, rgb, out);
    std::memcpy(components, out, sizeof out);
    return noErr;
}

// ---- Previews ---------------------------------------------------------------------

OSErr PreviewFromPixelMap(const PSPixelMap& map, const VRect& rect, PreviewRows* rows)
{
    // Widened to 64 bits before subtracting, since the difference of two extreme 32-bit edges does
    // not fit in 32.
    const std::int64_t width = static_cast<std::int64_t>(rect.right) - rect.left;
    const std::int64_t height = static_cast<std::int64_t>(rect.bottom) - rect.top;
    // The rectangle must lie wholly within the map's bounds, as the pixel addresses below are
    // worked out without further checks. The limit of 16384 a side keeps the output at 1 GiB at
    // most: 16384 * 16384 * 4 bytes.
    if (map.baseAddr == nullptr || width <= 0 || height <= 0 || rect.left < map.bounds.left ||
        rect.top < map.bounds.top || rect.right > map.bounds.right || rect.bottom > map.bounds.bottom ||
        width > 16384 || height > 16384)
        return paramErr;
    int colours;
    switch (map.imageMode) {
        case plugInModeGrayScale:
        case plugInModeGray16:
            colours = 1;
            break;
        case plugInModeRGBColor:
        case plugInModeRGB48:
            colours = 3;
            break;
        case plugInModeCMYKColor:
            colours = 4;
            break;
        default:
            // Kept apart from paramErr: DisplayPixels uses this result to note an image mode that
            // is not handled.
            return errPlugInHostInsufficient;
    }
    const bool wide = map.imageMode == plugInModeGray16 || map.imageMode == plugInModeRGB48;
    const std::int64_t sample = wide ? 2 : 1;
    // A plane step of zero or less is read as samples lying directly side by side.
    const std::int64_t planeStep = map.planeBytes > 0 ? map.planeBytes : sample;
    const std::int64_t column = map.colBytes;
    // The last sample of a pixel must fit inside the column step and a full row of columns inside
    // the row step. Interleaved RGB bytes need a column step of at least 1 * 2 + 1 = 3. Negative
    // steps fail here too.
    if (planeStep < sample || column < planeStep * (colours - 1) + sample ||
        map.rowBytes < column * (map.bounds.right - map.bounds.left))
        return paramErr;

    // From here on nothing returns an error, so a refused map leaves the caller's rows as they
    // were.
    rows->width = static_cast<int>(width);
    rows->height = static_cast<int>(height);
    // The fill with 0 also settles the fourth byte of each pixel, which the loop never writes.
    rows->bgrx.assign(static_cast<std::size_t>(width * height * 4), 0);
    const auto* base = static_cast<const std::uint8_t*>(map.baseAddr);
    for (std::int64_t y = 0; y < height; ++y) {
        // The base address belongs to the top left corner of the map's bounds, not of the
        // rectangle, so both offsets are taken from the bounds.
        const std::uint8_t* row = base + (rect.top - map.bounds.top + y) * static_cast<std::int64_t>(map.rowBytes);
        for (std::int64_t x = 0; x < width; ++x) {
            const std::uint8_t* px = row + (rect.left - map.bounds.left + x) * column;
            unsigned v[4];
            for (int c = 0; c < colours; ++c) {
                const std::uint8_t* s = px + c * planeStep;
                if (wide) {
                    std::uint16_t w;
                    // Copied rather than read through a 16-bit pointer, because the steps given by
                    // the filter need not keep the samples aligned.
                    std::memcpy(&w, s, 2);
                    // Full scale is 32768, not 65535, and larger values are held to it. Half of it
                    // is added to round: 16384 gives (16384 * 255 + 16384) / 32768 = 128.
                    v[c] = (std::min<unsigned>(w, 32768) * 255 + 16384) / 32768;
                } else {
                    v[c] = *s;
                }
            }
            unsigned r = v[0], g = v[0], b = v[0];
            if (colours == 3) g = v[1], b = v[2];
            if (colours == 4) {  // inks: 255 is none in the host's bytes
                // More in the byte means less ink, so ink and black multiply straight into light:
                // 200 with black 128 gives 25600 / 255, cut to 100.
                r = v[0] * v[3] / 255, g = v[1] * v[3] / 255, b = v[2] * v[3] / 255;
            }
            std::uint8_t* out = &rows->bgrx[static_cast<std::size_t>((y * width + x) * 4)];
            out[0] = static_cast<std::uint8_t>(b), out[1] = static_cast<std::uint8_t>(g);
            out[2] = static_cast<std::uint8_t>(r);
        }
    }
    return noErr;
}

// ---- The set's records ---------------------------------------------------------------

struct SuiteSet::Master {
    // The address of this record is the handle the filter holds and the key in handles_, so the
    // record must stay where it is for the handle's whole life. The data may move.
    Ptr data;  // first: a filter may read a handle as a pointer to its data
    int32 size;
    // Counts nested locks. ResizeHandle refuses to work while it is above 0, as a locked pointer
    // may be in use.
    int32 locks;
};

struct SuiteSet::Buffer {
    // Fixed from allocation until the buffer is freed, so a pointer from LockBufferProc stays good
    // after an unlock.
    std::unique_ptr<char[]> data;
    std::int64_t size;
    int locks;
};

struct SuiteSet::Block {
    // The address of this data, not of the record, is what the filter holds and what blocks_ is
    // keyed by.
    std::unique_ptr<char[]> data;
    std::int64_t size;
};

struct SuiteSet::Reader {
    // A decoded copy: the filter may dispose of the descriptor's handle while it goes on reading.
    std::vector<DescriptorItem> items;
    std::size_t next = 0;  // the item getKey hands out next
    // The filter's own array, zero-terminated and written to by GetKeyProc. It must stay valid
    // until the reader is closed.
    DescriptorKeyID* keyArray = nullptr;
};

SuiteSet* SuiteSet::active_ = nullptr;

namespace {

// The way from a context-free callback to its state. It gives null when no set is active, so the
// procedures test it and answer with an error, null or 0 instead of failing.
SuiteSet* Set() { return SuiteSet::Active(); }

// ---- Handles
Handle MF_CDECL NewHandleProc(int32 size) { return Set() ? Set()->NewHandleSized(size) : nullptr; }
void MF_CDECL DisposeHandleProc(Handle h)
{
    if (Set()) Set()->DisposeHandle(h);
}
int32 MF_CDECL GetHandleSizeProc(Handle h)
{
    const SuiteSet::Master* m = Set() ? Set()->FindHandle(h) : nullptr;
    // An unknown handle looks the same as an empty one here: both give 0.
    return m ? m->size : 0;
}
OSErr MF_CDECL SetHandleSizeProc(Handle h, int32 size)
{
    return Set() ? Set()->ResizeHandle(h, size) : static_cast<OSErr>(nilHandleErr);
}
// The flag for moving the handle is ignored, as nothing is ever compacted. The pointer returned
// holds until the handle is resized or disposed of.
Ptr MF_CDECL LockHandleProc(Handle h, Boolean)
{
    SuiteSet::Master* m = Set() ? Set()->FindHandle(h) : nullptr;
    if (m == nullptr) return nullptr;
    ++m->locks;
    return m->data;
}
void MF_CDECL UnlockHandleProc(Handle h)
{
    SuiteSet::Master* m = Set() ? Set()->FindHandle(h) : nullptr;
    // An unlock without a matching lock is ignored, so the count cannot go negative and later undo
    // somebody else's lock.
    if (m != nullptr && m->locks > 0) --m->locks;
}
// There is no heap to compact, so a filter may call this without effect.
void MF_CDECL RecoverSpaceProc(int32) {}

// ---- Buffers
OSErr MF_CDECL AllocateBufferProc(int32 size, BufferID* id)
{
    return Set() ? Set()->AllocateBuffer(size, id) : static_cast<OSErr>(memFullErr);
}
OSErr MF_CDECL AllocateBuffer64Proc(int64 size, BufferID* id)
{
    return Set() ? Set()->AllocateBuffer(size, id) : static_cast<OSErr>(memFullErr);
}
Ptr MF_CDECL LockBufferProc(BufferID id, Boolean)
{
    SuiteSet::Buffer* b = Set() ? Set()->FindBuffer(id) : nullptr;
    if (b == nullptr) return nullptr;
    ++b->locks;
    return b->data.get();
}
void MF_CDECL UnlockBufferProc(BufferID id)
{
    SuiteSet::Buffer* b = Set() ? Set()->FindBuffer(id) : nullptr;
    if (b != nullptr && b->locks > 0) --b->locks;
}
void MF_CDECL FreeBufferProc(BufferID id)
{
    if (Set()) Set()->FreeBuffer(id);
}
// Negative space, possible if the limit is lower than what is held, is reported as 0.
int64 MF_CDECL BufferSpace64Proc() { return Set() ? std::max<int64>(Set()->SpaceLeft(), 0) : 0; }
int32 MF_CDECL BufferSpaceProc()
{
    // A 32-bit filter call cannot express more than 2147483647 bytes, so 3 GiB left is reported as
    // that maximum instead of wrapping to a negative number.
    return static_cast<int32>(std::min<int64>(BufferSpace64Proc(), std::numeric_limits<int32>::max()));
}
// Sets nothing aside; a later allocation is still measured against the space left at that time.
OSErr MF_CDECL ReserveSpaceProc(int32 size) { return size < 0 ? paramErr : noErr; }

// ---- Resources (index from 1, as hosts count them)
int16 MF_CDECL CountResourcesProc(OSType type)
{
    if (!Set()) return 0;
    auto& table = Set()->ResourceTable();
    const auto found = table.find(type);
    return found == table.end() ? 0 : static_cast<int16>(found->second.size());
}
Handle MF_CDECL GetResourceProc(OSType type, int16 index)
{
    if (!Set()) return nullptr;
    auto& table = Set()->ResourceTable();
    const auto found = table.find(type);
    if (found == table.end() || index < 1 || static_cast<std::size_t>(index) > found->second.size()) return nullptr;
    const std::vector<std::uint8_t>& bytes = found->second[static_cast<std::size_t>(index - 1)];
    // The filter gets a copy in a new handle of its own, counted against its space. Changing or
    // disposing of it leaves the table as it is.
    return Set()->NewHandle(bytes.data(), bytes.size());
}
void MF_CDECL DeleteResourceProc(OSType type, int16 index)
{
    if (!Set()) return;
    auto& table = Set()->ResourceTable();
    const auto found = table.find(type);
    if (found == table.end() || index < 1 || static_cast<std::size_t>(index) > found->second.size()) return;
    // Later resources of the type move down by one: after deleting number 1, the former number 2
    // is number 1. A filter clearing a type must delete from the end or keep deleting number 1.
    found->second.erase(found->second.begin() + (index - 1));
}
OSErr MF_CDECL AddResourceProc(OSType type, Handle data)
{
    std::vector<std::uint8_t> bytes;
    // The bytes are copied into the table, and the handle remains the filter's to dispose of.
    if (!Set() || !Set()->HandleBytes(data, &bytes)) return nilHandleErr;
    auto& list = Set()->ResourceTable()[type];
    // Indexes and counts are int16, so a further entry could be neither counted nor addressed.
    if (list.size() >= 32767) return memFullErr;
    list.push_back(std::move(bytes));
    return noErr;
}

// ---- Properties
OSErr MF_CDECL GetPropertyProc(OSType signature, OSType key, int32 index, intptr* simple, Handle* complex)
{
    return Set() ? Set()->GetProperty(signature, key, index, simple, complex)
                 : static_cast<OSErr>(errPlugInPropertyUndefined);
}
OSErr MF_CDECL SetPropertyProc(OSType signature, OSType key, int32, intptr, Handle)
{
    return Set() ? Set()->SetProperty(signature, key) : static_cast<OSErr>(errPlugInPropertyUndefined);
}

// ---- Colour services, previews, events
OSErr MF_CDECL ColourServicesProc(ColorServicesInfo* info)
{
    return Set() ? Set()->ColourServices(info) : static_cast<OSErr>(paramErr);
}
OSErr MF_CDECL DisplayPixelsProc(const PSPixelMap* source, const VRect* rect, int32 dstRow, int32 dstCol, void* context)
{
    return Set() ? Set()->DisplayPixels(source, rect, dstRow, dstCol, context) : static_cast<OSErr>(paramErr);
}
// There is no event loop to feed, so events passed on by a filter's dialog are dropped.
void MF_CDECL ProcessEventProc(void*) {}

// ---- Channel ports: none to read or write
OSErr MF_CDECL ReadPixelsProc(ChannelReadPort, const PSScaling*, const VRect*, const PixelMemoryDesc*, VRect*)
{
    // Noted and refused, so the host can tell afterwards why a filter gave up.
    if (Set()) Set()->NoteMissing("channel ports: readPixels");
    return errUnknownPort;
}
OSErr MF_CDECL WriteBasePixelsProc(ChannelWritePort, const VRect*, const PixelMemoryDesc*)
{
    if (Set()) Set()->NoteMissing("channel ports: writeBasePixels");
    return errUnknownPort;
}
OSErr MF_CDECL ReadPortForWritePortProc(ChannelReadPort* readPort, ChannelWritePort)
{
    // Cleared before the error is returned, so a filter that ignores the result does not go on
    // with a stray port.
    if (readPort != nullptr) *readPort = nullptr;
    if (Set()) Set()->NoteMissing("channel ports: readPortForWritePort");
    return errUnknownPort;
}

// ---- Descriptors: writing
OSErr Put(PIWriteDescriptor token, DescriptorItem item)
{
    std::vector<DescriptorItem>* writer = Set() ? Set()->Writer(token) : nullptr;
    if (writer == nullptr) return paramErr;
    writer->push_back(std::move(item));
    return noErr;
}
DescriptorItem Item(DescriptorKeyID key, DescriptorTypeID type, std::uint32_t number = 0)
{
    DescriptorItem item;
    item.key = key, item.type = type, item.number = number;
    return item;
}
std::vector<std::uint8_t> PascalBytes(const unsigned char* text)
{
    // The first byte is the length, 0 to 255, and is not part of the text. It is dropped, since
    // the descriptor stores lengths itself.
    return text == nullptr ? std::vector<std::uint8_t>() : std::vector<std::uint8_t>(text + 1, text + 1 + text[0]);
}

PIWriteDescriptor MF_CDECL OpenWriteProc() { return Set() ? Set()->OpenWriter() : nullptr; }
OSErr MF_CDECL CloseWriteProc(PIWriteDescriptor token, Handle* descriptor)
{
    return Set() ? Set()->CloseWriter(token, descriptor) : static_cast<OSErr>(paramErr);
}
OSErr MF_CDECL PutIntegerProc(PIWriteDescriptor t, DescriptorKeyID key, int32 data)
{
    // Negative values pass through the unsigned field and back unchanged: -1 is kept as 0xFFFFFFFF
    // and GetIntegerProc casts it back.
    return Put(t, Item(key, Code("long"), static_cast<std::uint32_t>(data)));
}
OSErr MF_CDECL PutFloatProc(PIWriteDescriptor t, DescriptorKeyID key, const double* data)
{
    if (data == nullptr) return paramErr;
    // Reals go in their own field and `number` stays 0.
    DescriptorItem item = Item(key, Code("doub"));
    item.real = *data;
    return Put(t, std::move(item));
}
OSErr MF_CDECL PutUnitFloatProc(PIWriteDescriptor t, DescriptorKeyID key, DescriptorTypeID unit, const double* data)
{
    if (data == nullptr) return paramErr;
    DescriptorItem item = Item(key, Code("UntF"));
    item.unit = unit, item.real = *data;
    return Put(t, std::move(item));
}
OSErr MF_CDECL PutBooleanProc(PIWriteDescriptor t, DescriptorKeyID key, Boolean data)
{
    // Any value other than zero is stored as 1.
    return Put(t, Item(key, Code("bool"), data ? 1 : 0));
}
// Shared by text, alias and object items. The handle's bytes are copied now, so the filter may
// change or dispose of it straight after the call. A handle this set does not own is refused
// before the writer is touched.
OSErr PutHandle(PIWriteDescriptor t, DescriptorKeyID key, DescriptorTypeID type, DescriptorTypeID unit, Handle data)
{
    DescriptorItem item = Item(key, type);
    item.unit = unit;
    if (!Set() || !Set()->HandleBytes(data, &item.bytes)) return nilHandleErr;
    return Put(t, std::move(item));
}
OSErr MF_CDECL PutTextProc(PIWriteDescriptor t, DescriptorKeyID key, Handle data)
{
    return PutHandle(t, key, Code("TEXT"), 0, data);
}
OSErr MF_CDECL PutAliasProc(PIWriteDescriptor t, DescriptorKeyID key, Handle data)
{
    return PutHandle(t, key, Code("alis"), 0, data);
}
OSErr MF_CDECL PutEnumeratedProc(PIWriteDescriptor t, DescriptorKeyID key, DescriptorTypeID type, uint32 data)
{
    DescriptorItem item = Item(key, Code("enum"), data);
    // The type of the enumeration goes in the unit field, as `number` already holds the value.
    item.unit = type;
    return Put(t, std::move(item));
}
OSErr MF_CDECL PutClassProc(PIWriteDescriptor t, DescriptorKeyID key, DescriptorTypeID data)
{
    return Put(t, Item(key, Code("type"), data));
}
OSErr MF_CDECL PutScopedClassProc(PIWriteDescriptor t, DescriptorKeyID key, DescriptorTypeID data)
{
    return Put(t, Item(key, Code("GlbC"), data));
}
OSErr MF_CDECL PutSimpleReferenceProc(PIWriteDescriptor t, DescriptorKeyID key, const PIDescriptorSimpleReference* data)
{
    if (data == nullptr) return paramErr;
    DescriptorItem item = Item(key, Code("obj "));
    const auto* p = reinterpret_cast<const std::uint8_t*>(data);
    // The structure is kept as raw memory with its padding, so it can be read back just by a build
    // with the same layout. GetSimpleReferenceProc compares the size.
    item.bytes.assign(p, p + sizeof *data);
    return Put(t, std::move(item));
}
OSErr MF_CDECL PutObjectProc(PIWriteDescriptor t, DescriptorKeyID key, DescriptorTypeID type, Handle data)
{
    // The class of the object goes in the unit field; GetObjectProc hands it back as the type. The
    // bytes are usually another descriptor, and they are not looked into here.
    return PutHandle(t, key, Code("Objc"), type, data);
}
OSErr MF_CDECL PutScopedObjectProc(PIWriteDescriptor t, DescriptorKeyID key, DescriptorTypeID type, Handle data)
{
    return PutHandle(t, key, Code("GlbO"), type, data);
}
OSErr MF_CDECL PutCountProc(PIWriteDescriptor t, DescriptorKeyID key, uint32 count)
{
    // Stored just like an integer, so GetIntegerProc reads a count as well and GetCountProc an
    // integer.
    return Put(t, Item(key, Code("long"), count));
}
OSErr MF_CDECL PutStringProc(PIWriteDescriptor t, DescriptorKeyID key, const unsigned char* data)
{
    if (data == nullptr) return paramErr;
    // The same type as PutTextProc writes, so the text can be fetched as a handle or as a Pascal
    // string.
    DescriptorItem item = Item(key, Code("TEXT"));
    item.bytes = PascalBytes(data);
    return Put(t, std::move(item));
}

// ---- Descriptors: reading. Each get reads the item getKey handed out last.
const DescriptorItem* Current(PIReadDescriptor token, DescriptorTypeID type, DescriptorTypeID also = 0)
{
    SuiteSet::Reader* reader = Set() ? Set()->FindReader(token) : nullptr;
    // GetKeyProc has already moved `next` on, so the current item lies one before it. A `next` of
    // 0 means no key has been asked for yet.
    if (reader == nullptr || reader->next == 0 || reader->next > reader->items.size()) return nullptr;
    const DescriptorItem& item = reader->items[reader->next - 1];
    // A get for another type than the item has yields null, which the callers turn into paramErr;
    // nothing is converted between types. The pointer stays good until the reader is closed.
    return item.type == type || (also != 0 && item.type == also) ? &item : nullptr;
}

PIReadDescriptor MF_CDECL OpenReadProc(Handle descriptor, DescriptorKeyID* keyArray)
{
    return Set() ? Set()->OpenReader(descriptor, keyArray) : nullptr;
}
OSErr MF_CDECL CloseReadProc(PIReadDescriptor token)
{
    return Set() ? Set()->CloseReader(token) : static_cast<OSErr>(paramErr);
}
Boolean MF_CDECL GetKeyProc(PIReadDescriptor token, DescriptorKeyID* key, DescriptorTypeID* type, int32* flags)
{
    SuiteSet::Reader* reader = Set() ? Set()->FindReader(token) : nullptr;
    // Past the last item it returns 0 without moving, so the filter's loop ends and further calls
    // give 0 again.
    if (reader == nullptr || reader->next >= reader->items.size()) return 0;
    const DescriptorItem& item = reader->items[reader->next++];
    if (key != nullptr) *key = item.key;
    if (type != nullptr) *type = item.type;
    if (flags != nullptr) *flags = 0;
    // The filter's list of keys it wants: the ones handed out are crossed off.
    if (reader->keyArray != nullptr)
        for (DescriptorKeyID* k = reader->keyArray; *k != 0; ++k)
            if (*k == item.key) {
                *k = Code("null");  // typeNull; 0 would end the list
                // One entry is crossed off per item, so a key listed twice needs two items to
                // clear both.
                break;
            }
    return 1;
}
OSErr MF_CDECL GetIntegerProc(PIReadDescriptor t, int32* data)
{
    const DescriptorItem* item = Current(t, Code("long"));
    if (item == nullptr || data == nullptr) return paramErr;
    *data = static_cast<int32>(item->number);
    return noErr;
}
OSErr MF_CDECL GetPinnedIntegerProc(PIReadDescriptor t, int32 min, int32 max, int32* data)
{
    const OSErr e = GetIntegerProc(t, data);
    // The limits may come in either order; they are sorted because std::clamp requires low before
    // high. With limits 0 and 100, a stored 150 gives 100 and still noErr.
    if (e == noErr) *data = std::clamp(*data, std::min(min, max), std::max(min, max));
    return e;
}
OSErr MF_CDECL GetFloatProc(PIReadDescriptor t, double* data)
{
    const DescriptorItem* item = Current(t, Code("doub"));
    if (item == nullptr || data == nullptr) return paramErr;
    *data = item->real;
    return noErr;
}
OSErr MF_CDECL GetPinnedFloatProc(PIReadDescriptor t, const double* min, const double* max, double* data)
{
    const OSErr e = GetFloatProc(t, data);
    // With a limit missing the value is returned as stored.
    if (e == noErr && min != nullptr && max != nullptr)
        *data = std::clamp(*data, std::min(*min, *max), std::max(*min, *max));
    return e;
}
OSErr MF_CDECL GetUnitFloatProc(PIReadDescriptor t, DescriptorTypeID* unit, double* data)
{
    const DescriptorItem* item = Current(t, Code("UntF"));
    if (item == nullptr || data == nullptr) return paramErr;
    if (unit != nullptr) *unit = item->unit;
    *data = item->real;
    return noErr;
}
OSErr MF_CDECL GetPinnedUnitFloatProc(PIReadDescriptor t, const double* min, const double* max, DescriptorTypeID* unit,
                                      double* data)
{
    // The unit is passed on unchanged; the limits are taken to be in the same unit as the value.
    const OSErr e = GetUnitFloatProc(t, unit, data);
    if (e == noErr && min != nullptr && max != nullptr)
        *data = std::clamp(*data, std::min(*min, *max), std::max(*min, *max));
    return e;
}
OSErr MF_CDECL GetBooleanProc(PIReadDescriptor t, Boolean* data)
{
    const DescriptorItem* item = Current(t, Code("bool"));
    if (item == nullptr || data == nullptr) return paramErr;
    *data = item->number ? 1 : 0;
    return noErr;
}
// The reading side of PutHandle. A second accepted type lets GetObjectProc take plain and scoped
// objects alike; 0 means there is none. The new handle belongs to the filter, which has to dispose
// of it.
OSErr GetHandle(PIReadDescriptor t, DescriptorTypeID type, DescriptorTypeID also, DescriptorTypeID* unit, Handle* data)
{
    const DescriptorItem* item = Current(t, type, also);
    if (item == nullptr || data == nullptr) return paramErr;
    if (unit != nullptr) *unit = item->unit;
    *data = Set()->NewHandle(item->bytes.data(), item->bytes.size());
    return *data != nullptr ? static_cast<OSErr>(noErr) : static_cast<OSErr>(memFullErr);
}
OSErr MF_CDECL GetTextProc(PIReadDescriptor t, Handle* data) { return GetHandle(t, Code("TEXT"), 0, nullptr, data); }
OSErr MF_CDECL GetAliasProc(PIReadDescriptor t, Handle* data) { return GetHandle(t, Code("alis"), 0, nullptr, data); }
OSErr MF_CDECL GetObjectProc(PIReadDescriptor t, DescriptorTypeID* type, Handle* data)
{
    return GetHandle(t, Code("Objc"), Code("GlbO"), type, data);
}
OSErr MF_CDECL GetEnumeratedProc(PIReadDescriptor t, uint32* data)
{
    const DescriptorItem* item = Current(t, Code("enum"));
    if (item == nullptr || data == nullptr) return paramErr;
    *data = item->number;
    return noErr;
}
OSErr MF_CDECL GetClassProc(PIReadDescriptor t, DescriptorTypeID* data)
{
    // Plain and scoped classes are both accepted, and the filter learns which from the type
    // GetKeyProc gave.
    const DescriptorItem* item = Current(t, Code("type"), Code("GlbC"));
    if (item == nullptr || data == nullptr) return paramErr;
    *data = item->number;
    return noErr;
}
OSErr MF_CDECL GetSimpleReferenceProc(PIReadDescriptor t, PIDescriptorSimpleReference* data)
{
    const DescriptorItem* item = Current(t, Code("obj "));
    // The size must match exactly, since the bytes are copied straight over the filter's
    // structure.
    if (item == nullptr || data == nullptr || item->bytes.size() != sizeof *data) return paramErr;
    std::memcpy(data, item->bytes.data(), sizeof *data);
    return noErr;
}
OSErr MF_CDECL GetCountProc(PIReadDescriptor t, uint32* count)
{
    const DescriptorItem* item = Current(t, Code("long"));
    if (item == nullptr || count == nullptr) return paramErr;
    *count = item->number;
    return noErr;
}
OSErr MF_CDECL GetStringProc(PIReadDescriptor t, unsigned char* data)
{
    const DescriptorItem* item = Current(t, Code("TEXT"));
    if (item == nullptr || data == nullptr) return paramErr;
    // A Pascal string holds 255 bytes at most, so longer text is cut there. The filter must
    // provide 256 bytes, one of them for the length.
    const std::size_t n = std::min<std::size_t>(item->bytes.size(), 255);
    data[0] = static_cast<unsigned char>(n);
    if (n > 0) std::memcpy(data + 1, item->bytes.data(), n);
    return noErr;
}

// ---- The suites the basic suite gives by name
void MF_CDECL SetHandleLockProc(Handle h, Boolean lock, Ptr* address, Boolean* oldLock)
{
    SuiteSet::Master* m = Set() ? Set()->FindHandle(h) : nullptr;
    // Taken before the count changes, so the filter can pass it back later and restore the state
    // it found.
    if (oldLock != nullptr) *oldLock = m != nullptr && m->locks > 0 ? 1 : 0;
    if (address != nullptr) *address = nullptr;
    if (m == nullptr) return;
    if (lock) {
        ++m->locks;
        if (address != nullptr) *address = m->data;
    } else if (m->locks > 0) {
        --m->locks;
    }
}

// At least `minimumSize` bytes, as many as asked where the space allows;
// the size given is written back.
Ptr MF_CDECL BufferNewProc(uint32* requestedSize, uint32 minimumSize)
{
    if (requestedSize == nullptr || !Set()) return nullptr;
    // Asking for 1000 with 600 left gives 600, which succeeds for a minimum of 500 and fails for
    // one of 800.
    const std::int64_t size = std::min<std::int64_t>(*requestedSize, Set()->SpaceLeft());
    void* block = nullptr;
    // A failure sets the size to 0 as well as returning null, so either one can be tested.
    if (size < minimumSize || Set()->AllocateBlock(static_cast<std::size_t>(size), &block) != kSPNoError) {
        *requestedSize = 0;
        return nullptr;
    }
    *requestedSize = static_cast<uint32>(size);
    return static_cast<Ptr>(block);
}
void MF_CDECL BufferDisposeProc(Ptr* buffer)
{
    if (buffer == nullptr || !Set()) return;
    // The filter's pointer is cleared only if the block was really freed; an address not in the
    // table is left as it stands.
    if (Set()->FreeBlock(*buffer) == kSPNoError) *buffer = nullptr;
}
uint32 MF_CDECL BufferGetSizeProc(Ptr buffer) { return Set() ? static_cast<uint32>(Set()->BlockSize(buffer)) : 0; }
uint32 MF_CDECL BufferGetSpaceProc()
{
    // Held between 0 and the largest uint32, so a space of 4 GiB or more does not wrap to a small
    // number.
    return Set() ? static_cast<uint32>(std::clamp<std::int64_t>(Set()->SpaceLeft(), 0, 0xFFFFFFFF)) : 0;
}

// ---- The basic suite
SPErr MF_CDECL AcquireSuiteProc(const char* name, int32 version, const void** suite)
{
    // Cleared first, so that a filter which skips the result finds null rather than an old
    // address.
    if (suite != nullptr) *suite = nullptr;
    if (name == nullptr || suite == nullptr) return kSPBadParameterError;
    // The suite is handed out as a pointer into the set, so it is valid as long as the set exists.
    if (Set() && (*suite = Set()->NamedSuite(name, version)) != nullptr) return kSPNoError;
    if (Set())
        Set()->NoteMissing("suite \"" + std::string(name, strnlen(name, 128)) + "\" version " +
                           std::to_string(version));
    return kSPSuiteNotFoundError;
}
// Suites are members of the set and not counted, so there is nothing to let go of.
SPErr MF_CDECL ReleaseSuiteProc(const char* name, int32) { return name == nullptr ? kSPBadParameterError : kSPNoError; }
Boolean MF_CDECL IsEqualProc(const char* a, const char* b)
{
    // Two null names do not count as equal.
    return a != nullptr && b != nullptr && std::strcmp(a, b) == 0 ? 1 : 0;
}
SPErr MF_CDECL AllocateBlockProc(std::size_t size, void** block)
{
    return Set() ? Set()->AllocateBlock(size, block) : static_cast<SPErr>(kSPOutOfMemoryError);
}
SPErr MF_CDECL FreeBlockProc(void* block)
{
    return Set() ? Set()->FreeBlock(block) : static_cast<SPErr>(kSPBadParameterError);
}
SPErr MF_CDECL ReallocateBlockProc(void* block, std::size_t size, void** newBlock)
{
    return Set() ? Set()->ReallocateBlock(block, size, newBlock) : static_cast<SPErr>(kSPOutOfMemoryError);
}
SPErr MF_CDECL UndefinedProc() { return kSPNoError; }

}  // namespace

// ---- SuiteSet ------------------------------------------------------------------------

SuiteSet::SuiteSet()
{
    // In the tables below that start with two numbers, the second is the count of procedures that
    // follow; here 8. The entries are matched by position, so they must stand in the order of the
    // structure's fields, and adding one means raising the count.
    handleProcs_ = {1,
                    8,
                    NewHandleProc,
                    DisposeHandleProc,
                    GetHandleSizeProc,
                    SetHandleSizeProc,
                    LockHandleProc,
                    UnlockHandleProc,
                    RecoverSpaceProc,
                    DisposeHandleProc};
    bufferProcs_ = {2,
                    8,
                    AllocateBufferProc,
                    LockBufferProc,
                    UnlockBufferProc,
                    FreeBufferProc,
                    BufferSpaceProc,
                    ReserveSpaceProc,
                    AllocateBuffer64Proc,
                    BufferSpace64Proc};
    resourceProcs_ = {3, 4, CountResourcesProc, GetResourceProc, DeleteResourceProc, AddResourceProc};
    propertyProcs_ = {1, 2, GetPropertyProc, SetPropertyProc};
    channelPortProcs_ = {1, 3, ReadPixelsProc, WriteBasePixelsProc, ReadPortForWritePortProc};
    writeProcs_ = {0,
                   16,
                   OpenWriteProc,
                   CloseWriteProc,
                   PutIntegerProc,
                   PutFloatProc,
                   PutUnitFloatProc,
                   PutBooleanProc,
                   PutTextProc,
                   PutAliasProc,
                   PutEnumeratedProc,
                   PutClassProc,
                   PutSimpleReferenceProc,
                   PutObjectProc,
                   PutCountProc,
                   PutStringProc,
                   PutScopedClassProc,
                   PutScopedObjectProc};
    readProcs_ = {0,
                  18,
                  OpenReadProc,
                  CloseReadProc,
                  GetKeyProc,
                  GetIntegerProc,
                  GetFloatProc,
                  GetUnitFloatProc,
                  GetBooleanProc,
                  GetTextProc,
                  GetAliasProc,
                  GetEnumeratedProc,
                  GetClassProc,
                  GetSimpleReferenceProc,
                  GetObjectProc,
                  GetCountProc,
                  GetStringProc,
                  GetPinnedIntegerProc,
                  GetPinnedFloatProc,
                  GetPinnedUnitFloatProc};
    basic_ = {AcquireSuiteProc, ReleaseSuiteProc,    IsEqualProc,  AllocateBlockProc,
              FreeBlockProc,    ReallocateBlockProc, UndefinedProc};
    // The named suites reuse the procedures of the tables, so a handle made through one can be
    // used through the other.
    handleSuite1_ = {NewHandleProc,     DisposeHandleProc, SetHandleLockProc,
                     GetHandleSizeProc, SetHandleSizeProc, RecoverSpaceProc};
    handleSuite2_ = {NewHandleProc,     DisposeHandleProc, DisposeHandleProc, SetHandleLockProc,
                     GetHandleSizeProc, SetHandleSizeProc, RecoverSpaceProc};
    bufferSuite1_ = {BufferNewProc, BufferDisposeProc, BufferGetSizeProc, BufferGetSpaceProc};
    // The default way to show a preview. DisplayPixels copes with an empty painter.
    painter_ = DevicePainter;
}

SuiteSet::~SuiteSet()
{
    // Otherwise callbacks made after this point would reach a set that no longer exists.
    if (active_ == this) active_ = nullptr;
    // The data of handles comes from calloc and realloc and is held by a raw pointer, so it is
    // freed by hand. Buffers and blocks own theirs and go with their maps.
    for (auto& handle : handles_) std::free(handle.second->data);
}

// The old value is read before the new one is stored, so scopes can be nested: when the inner one
// ends, the outer set is active again.
SuiteSet::Scope::Scope(SuiteSet& set) : previous_(active_) { active_ = &set; }
SuiteSet::Scope::~Scope() { active_ = previous_; }

// Prepares the record for a run of the filter. The record is remembered by address, since
// properties, colours and WrittenDescriptor read it later; it must outlive those calls. The notes
// and the error text of an earlier run are dropped.
void SuiteSet::Fill(FilterRecord& fr)
{
    active_ = this;
    record_ = &fr;
    missing_.clear();
    missingSeen_.clear();
    std::memset(errorString_, 0, sizeof errorString_);
    // A limit set explicitly wins over the record's. This has to come before the descriptor's
    // handle is made below, because that handle is counted against the space.
    if (!spaceSet_ && fr.maxSpace > 0) space_ = fr.maxSpace;

    // Handle procedures the caller has already put in the record are kept. In that case a handle
    // made by them is unknown to this set.
    if (fr.handleProcs == nullptr && offerHandles_) fr.handleProcs = &handleProcs_;
    fr.bufferProcs = &bufferProcs_;
    fr.resourceProcs = &resourceProcs_;
    fr.propertyProcs = &propertyProcs_;
    fr.getPropertyObsolete = GetPropertyProc;
    fr.colorServices = ColourServicesProc;
    fr.displayPixels = DisplayPixelsProc;
    fr.processEvent = ProcessEventProc;
    fr.channelPortProcs = &channelPortProcs_;
    fr.sSPBasic = &basic_;
    // The filter writes its message into the set's own memory, from where ReportedError fetches
    // it.
    fr.errorString = errorString_;

    descriptorParameters_ = {};
    descriptorParameters_.descriptorParametersVersion = 0;
    descriptorParameters_.playInfo = 1;    // plugInDialogDisplay
    descriptorParameters_.recordInfo = 0;  // plugInDialogOptional
    descriptorParameters_.writeDescriptorProcs = &writeProcs_;
    descriptorParameters_.readDescriptorProcs = &readProcs_;
    if (havePlay_) {
        // If there is no space for the handle the descriptor is null and the filter runs as if it
        // had none.
        descriptorParameters_.descriptor = NewHandle(toPlay_.data(), toPlay_.size());
        descriptorParameters_.playInfo = playDialog_ ? 1 : 0;  // plugInDialogDontDisplay
        // A descriptor is played once; the next Fill goes back to the default unless
        // PlayDescriptor is called again.
        havePlay_ = false;
    }
    fr.descriptorParameters = &descriptorParameters_;
}

void SuiteSet::NoteMissing(const std::string& what)
{
    // The set filters repeats and the list keeps the order of first use, so a filter asking for
    // the same thing in a loop leaves a single note.
    if (missingSeen_.insert(what).second) missing_.push_back(what);
}

std::string SuiteSet::ReportedError(int16 result) const
{
    if (result != errReportString) return std::string();
    // The text is a Pascal string: the first byte is the length. A filter that reports an error
    // without writing a text gives an empty string, as Fill has zeroed the array.
    return std::string(reinterpret_cast<const char*>(errorString_ + 1), errorString_[0]);
}

// Takes effect at the next Fill, so it must be called before it. The bytes are copied and not
// checked here; OpenReader refuses them later if they cannot be decoded.
void SuiteSet::PlayDescriptor(const std::vector<std::uint8_t>& bytes, bool showDialog)
{
    toPlay_ = bytes;
    havePlay_ = true;
    playDialog_ = showDialog;
}

// To be called after the run, while the record still exists. It returns whatever handle stands in
// the parameters at the end, so a played descriptor the filter left in place comes back as it went
// in.
std::vector<std::uint8_t> SuiteSet::WrittenDescriptor() const
{
    std::vector<std::uint8_t> bytes;
    // Gives no bytes if Fill has not run or the record no longer points at this set's parameters.
    if (record_ == nullptr || record_->descriptorParameters != &descriptorParameters_) return bytes;
    if (!HandleBytes(descriptorParameters_.descriptor, &bytes)) bytes.clear();
    return bytes;
}

// ---- Memory

bool SuiteSet::Reserve(std::int64_t bytes)
{
    // Comparing with what is left, instead of adding to what is held, keeps a huge request from
    // overflowing the sum. With 100 allowed and 60 held, 40 succeeds and 41 fails.
    if (bytes < 0 || bytes > space_ - held_) return false;
    held_ += bytes;
    return true;
}

// Goes by the map alone and never looks behind the handle, so a stray or disposed one gives null
// instead of a read from bad memory.
SuiteSet::Master* SuiteSet::FindHandle(Handle h) const
{
    const auto found = handles_.find(h);
    return found == handles_.end() ? nullptr : found->second.get();
}

Handle SuiteSet::NewHandleSized(int32 size)
{
    if (size < 0 || !Reserve(size)) return nullptr;
    auto master = std::make_unique<Master>();
    // The data starts zeroed. The extra byte gives a handle of size 0 a real address too, so null
    // always means failure; it is not counted in the space held.
    master->data = static_cast<Ptr>(std::calloc(static_cast<std::size_t>(size) + 1, 1));
    if (master->data == nullptr) {
        Release(size);
        return nullptr;
    }
    master->size = size;
    master->locks = 0;
    // The address is taken before the record is moved into the map. Moving the unique_ptr does not
    // move the record itself.
    Handle h = master.get();
    handles_.emplace(h, std::move(master));
    return h;
}

Handle SuiteSet::NewHandle(const void* bytes, std::size_t size)
{
    if (size > static_cast<std::size_t>(std::numeric_limits<int32>::max())) return nullptr;
    Handle h = NewHandleSized(static_cast<int32>(size));
    // The source may be null if the size is 0, as with an empty vector, so the copy is skipped
    // then.
    if (h != nullptr && size > 0) std::memcpy(FindHandle(h)->data, bytes, size);
    return h;
}

bool SuiteSet::HandleBytes(Handle h, std::vector<std::uint8_t>* bytes) const
{
    const Master* m = FindHandle(h);
    if (m == nullptr) return false;
    bytes->assign(m->data, m->data + m->size);
    return true;
}

void SuiteSet::DisposeHandle(Handle h)
{
    const auto found = handles_.find(h);
    if (found == handles_.end()) return;  // not ours, or gone already: nothing to free twice
    // The space is given back while the record can still be read; erasing it first would lose the
    // size.
    Release(found->second->size);
    std::free(found->second->data);
    handles_.erase(found);
}

OSErr SuiteSet::ResizeHandle(Handle h, int32 size)
{
    Master* m = FindHandle(h);
    if (m == nullptr) return nilHandleErr;
    if (size < 0) return paramErr;
    if (m->locks > 0) return memFullErr;  // a locked handle does not move
    // Only the growth is reserved: going from 100 to 150 needs 50 bytes of space.
    if (size > m->size && !Reserve(static_cast<std::int64_t>(size) - m->size)) return memFullErr;
    // The extra byte again keeps the size above 0, since realloc to 0 bytes may free the block and
    // return null.
    Ptr moved = static_cast<Ptr>(std::realloc(m->data, static_cast<std::size_t>(size) + 1));
    if (moved == nullptr) {
        // realloc leaves the old data alone when it fails, so the handle stays usable with its old
        // size and the reserved growth is handed back.
        if (size > m->size) Release(static_cast<std::int64_t>(size) - m->size);
        return memFullErr;
    }
    // New bytes are zeroed as in a fresh handle; shrinking gives the difference back to the space.
    if (size > m->size) std::memset(moved + m->size, 0, static_cast<std::size_t>(size - m->size));
    else Release(static_cast<std::int64_t>(m->size) - size);
    m->data = moved;
    m->size = size;
    return noErr;
}

OSErr SuiteSet::AllocateBuffer(std::int64_t size, BufferID* id)
{
    if (id == nullptr) return paramErr;
    *id = nullptr;
    if (size < 0) return paramErr;
    // The first test matters where size_t has 32 bits: a 64-bit size would be cut short, or the
    // extra byte would wrap it to 0. It runs before Reserve, so nothing has to be given back.
    if (static_cast<std::uint64_t>(size) >= std::numeric_limits<std::size_t>::max() || !Reserve(size))
        return memFullErr;
    auto buffer = std::make_unique<Buffer>();
    // Unlike handles, buffers are not zeroed. The nothrow form turns a lack of memory into
    // memFullErr, as an exception must not pass through the filter's C frames.
    buffer->data.reset(new (std::nothrow) char[static_cast<std::size_t>(size) + 1]);
    if (!buffer->data) {
        Release(size);
        return memFullErr;
    }
    buffer->size = size;
    buffer->locks = 0;
    *id = buffer.get();
    buffers_.emplace(*id, std::move(buffer));
    return noErr;
}

SuiteSet::Buffer* SuiteSet::FindBuffer(BufferID id) const
{
    const auto found = buffers_.find(id);
    return found == buffers_.end() ? nullptr : found->second.get();
}

void SuiteSet::FreeBuffer(BufferID id)
{
    const auto found = buffers_.find(id);
    if (found == buffers_.end()) return;
    Release(found->second->size);
    // Erasing the entry frees the data too. Locks are not asked about, so a pointer from an
    // earlier lock is dead from here on.
    buffers_.erase(found);
}

// Serves both the basic suite and the named buffer suite, so a block from one can be freed through
// the other. The contents are not set.
SPErr SuiteSet::AllocateBlock(std::size_t size, void** block)
{
    if (block == nullptr) return kSPBadParameterError;
    *block = nullptr;
    // Capped before the cast, because a size near the top of size_t would not fit in the signed
    // count.
    const std::int64_t bytes = static_cast<std::int64_t>(std::min<std::uint64_t>(size, std::uint64_t(1) << 40));
    if (!Reserve(bytes)) return kSPOutOfMemoryError;
    auto b = std::make_unique<Block>();
    b->data.reset(new (std::nothrow) char[static_cast<std::size_t>(bytes) + 1]);
    if (!b->data) {
        Release(bytes);
        return kSPOutOfMemoryError;
    }
    b->size = bytes;
    *block = b->data.get();
    blocks_.emplace(*block, std::move(b));
    return kSPNoError;
}

const void* SuiteSet::NamedSuite(const char* name, int32 version) const
{
    // Names must match exactly, capitals and spaces included. A known name with another version
    // falls through to null.
    if (std::strcmp(name, "Photoshop Handle Suite for Plug-ins") == 0) {
        if (version == 1) return &handleSuite1_;
        if (version == 2) return &handleSuite2_;
    }
    if (std::strcmp(name, "Photoshop Buffer Suite for Plug-ins") == 0 && version == 1) return &bufferSuite1_;
    return nullptr;
}

std::size_t SuiteSet::BlockSize(void* block) const
{
    const auto found = blocks_.find(block);
    // The size asked for, without the extra byte; 0 for an address that is no block of this set.
    return found == blocks_.end() ? 0 : static_cast<std::size_t>(found->second->size);
}

SPErr SuiteSet::FreeBlock(void* block)
{
    const auto found = blocks_.find(block);
    // Covers null and a second free: both return an error and change nothing.
    if (found == blocks_.end()) return kSPBadParameterError;
    Release(found->second->size);
    blocks_.erase(found);
    return kSPNoError;
}

SPErr SuiteSet::ReallocateBlock(void* block, std::size_t size, void** newBlock)
{
    if (newBlock == nullptr) return kSPBadParameterError;
    // With no old block this is a plain allocation, as with realloc.
    if (block == nullptr) return AllocateBlock(size, newBlock);
    const auto found = blocks_.find(block);
    if (found == blocks_.end()) {
        *newBlock = nullptr;
        return kSPBadParameterError;
    }
    void* fresh = nullptr;
    // The new block is made while the old one is still held, so both count for a moment. With 100
    // allowed and 60 held, resizing that block to 80 fails although 80 alone would fit.
    const SPErr e = AllocateBlock(size, &fresh);
    if (e != kSPNoError) {
        *newBlock = nullptr;  // the old block stays the filter's
        return e;
    }
    // Copies the smaller of the two sizes: shrinking cuts the contents, and what is gained by
    // growing is left unset.
    std::memcpy(fresh, block,
                static_cast<std::size_t>(std::min<std::int64_t>(found->second->size, static_cast<std::int64_t>(size))));
    FreeBlock(block);
    *newBlock = fresh;
    return kSPNoError;
}

// ---- Descriptors

PIWriteDescriptor SuiteSet::OpenWriter()
{
    // A token is a running number dressed as a pointer and must never be dereferenced. Readers and
    // writers share the counter, so a token is not given out twice and a closed one stays unknown.
    auto token = reinterpret_cast<PIWriteDescriptor>(nextToken_++);
    // Looking the token up creates its empty list; without this Writer would not find it.
    writers_[token];
    return token;
}

std::vector<DescriptorItem>* SuiteSet::Writer(PIWriteDescriptor token)
{
    const auto found = writers_.find(token);
    return found == writers_.end() ? nullptr : &found->second;
}

OSErr SuiteSet::CloseWriter(PIWriteDescriptor token, Handle* descriptor)
{
    const auto found = writers_.find(token);
    if (found == writers_.end()) return paramErr;
    // A writer closed without any put still gives a descriptor: 8 bytes with a count of 0.
    const std::vector<std::uint8_t> bytes = EncodeDescriptor(found->second);
    // The writer is gone from here on, even if the handle cannot be made, so the filter cannot
    // close it again for another try.
    writers_.erase(found);
    // Passing no place for the descriptor is a way to throw the written items away.
    if (descriptor == nullptr) return noErr;
    *descriptor = NewHandle(bytes.data(), bytes.size());
    return *descriptor != nullptr ? static_cast<OSErr>(noErr) : static_cast<OSErr>(memFullErr);
}

PIReadDescriptor SuiteSet::OpenReader(Handle descriptor, DescriptorKeyID* keyArray)
{
    std::vector<std::uint8_t> bytes;
    if (!HandleBytes(descriptor, &bytes)) return nullptr;
    auto reader = std::make_unique<Reader>();
    // All decoding happens here. A descriptor that is damaged gives no reader at all, so the gets
    // never have to deal with broken bytes.
    if (!DecodeDescriptor(bytes, &reader->items)) return nullptr;
    reader->keyArray = keyArray;
    auto token = reinterpret_cast<PIReadDescriptor>(nextToken_++);
    readers_.emplace(token, std::move(reader));
    return token;
}

SuiteSet::Reader* SuiteSet::FindReader(PIReadDescriptor token)
{
    const auto found = readers_.find(token);
    return found == readers_.end() ? nullptr : found->second.get();
}

OSErr SuiteSet::CloseReader(PIReadDescriptor token)
{
    // The reader's items go with it. erase returns the number removed, so an unknown or already
    // closed token gives paramErr.
    return readers_.erase(token) ? static_cast<OSErr>(noErr) : static_cast<OSErr>(paramErr);
}

// Returns copies, so the result stays valid if the filter later adds or deletes resources.
std::vector<std::vector<std::uint8_t>> SuiteSet::Resources(OSType type) const
{
    const auto found = resources_.find(type);
    return found == resources_.end() ? std::vector<std::vector<std::uint8_t>>() : found->second;
}

// ---- Properties

OSErr SuiteSet::GetProperty(OSType signature, OSType key, int32 index, intptr* simple, Handle* complex)
{
    if (signature != Code("8BIM")) {
        NoteMissing("property " + CodeText(key) + " of " + CodeText(signature));
        return errPlugInPropertyUndefined;
    }
    const FilterRecord* fr = record_;
    const int planes = fr ? fr->planes : 0;
    // Numbers go back through `simple` and texts through `complex`. A filter that passes null for
    // the one a property needs gets paramErr, and the other pointer is left untouched.
    const auto answer = [simple](intptr value) -> OSErr {
        if (simple == nullptr) return paramErr;
        *simple = value;
        return noErr;
    };
    const auto text = [this, complex](const std::string& s) -> OSErr {
        if (complex == nullptr) return paramErr;
        *complex = NewHandle(s.data(), s.size());
        return *complex != nullptr ? static_cast<OSErr>(noErr) : static_cast<OSErr>(memFullErr);
    };
    switch (key) {
        case Code("bndH"):
        case Code("bndV"):
            // Fixed point with 16 bits of fraction, so 10 is stored as 655360.
            return answer(10 << 16);  // big nudge: 10 pixels
        case Code("capt"):
            return text("");  // no caption
        case Code("nmch"): {
            static const char* const rgb[] = {"Red", "Green", "Blue", "Alpha"};
            const bool gray = fr && (fr->imageMode == plugInModeGrayScale || fr->imageMode == plugInModeGray16);
            // The index counts from 0, and asking past the last plane is how a filter finds the
            // end of the names.
            if (index < 0 || index >= planes) return errPlugInPropertyUndefined;
            if (gray) return text(index == 0 ? "Gray" : "Alpha");
            // There are four names at most, so an image with more planes gets no name from index 4
            // on.
            return index < 4 ? text(rgb[index]) : static_cast<OSErr>(errPlugInPropertyUndefined);
        }
        case Code("cpyr"):
        case Code("cpyR"):
            return answer(0);  // not marked as copyrighted
        case Code("URL "):
            return text("");
        case Code("grmj"):
            return answer(1 << 16);
        case Code("grmn"):
            return answer(4);
        case Code("mode"):
            // Without a record the image is taken to be RGB.
            return answer(fr ? fr->imageMode : static_cast<int16>(plugInModeRGBColor));
        case Code("intp"):
            return answer(2);  // bilinear
        case Code("nuch"):
            return answer(planes);
        case Code("nupa"):
            return answer(0);  // no paths
        case Code("wkpa"):
        case Code("clpa"):
        case Code("tgpa"):
            return answer(-1);
        case Code("rulr"):
            return answer(0);  // pixels
        case Code("rorH"):
        case Code("rorV"):
            return answer(0);
        case Code("sstr"):
            return text(document_.serial);
        case Code("titl"):
            return text(document_.title);
        case Code("unnm"): {
            std::string wide;  // UTF-16, little-endian, of an ASCII title
            // Puts a zero byte after every character: "AB" becomes 41 00 42 00 in hex. No
            // terminator is added; the handle's size gives the length.
            for (char c : document_.title) wide += c, wide += '\0';
            return text(wide);
        }
        case Code("wtch"):
            return answer(0);  // watch suspension: none
        case Code("docW"):
            return answer(fr ? fr->imageSize.h : 0);
        case Code("docH"):
            return answer(fr ? fr->imageSize.v : 0);
        case Code("tltp"):
            return answer(1);
        case Code("HDPI"):
            return answer(0);
        default:
            // The note names the key, so it can be seen afterwards which property a filter wanted.
            NoteMissing("property " + CodeText(key));
            return errPlugInPropertyUndefined;
    }
}

// Accepts without storing: a later GetProperty still gives the fixed answer. Success is returned
// so that a filter does not stop over a setting that has no effect here.
OSErr SuiteSet::SetProperty(OSType signature, OSType key)
{
    // What a host may let a filter change; we keep none of it.
    switch (signature == Code("8BIM") ? key : 0) {
        case Code("bndH"):
        case Code("bndV"):
        case Code("capt"):
        case Code("cpyr"):
        case Code("grmj"):
        case Code("grmn"):
        case Code("rorH"):
        case Code("rorV"):
        case Code("URL "):
        case Code("wtch"):
            return noErr;
        default:
            NoteMissing("setting property " + CodeText(key));
            return errPlugInPropertyUndefined;
    }
}

// ---- Colour services

OSErr SuiteSet::ColourServices(ColorServicesInfo* info)
{
    // The caller states how large its structure is; one ending before selectorParameter is refused
    // before the fields are used.
    if (info == nullptr || info->infoSize < static_cast<int32>(offsetof(ColorServicesInfo, selectorParameter)))
        return paramErr;
    switch (info->selector) {
        case 0: {  // choose: no dialog here, the colour as given
            if (pickerCancels_) return userCanceledErr;
            const OSErr e = ConvertColour(info->sourceSpace, info->resultSpace, info->colorComponents);
            // The components are now in the result space, so the record must say so. With
            // chosenSpace nothing was converted and the source space still describes them.
            if (e == noErr && info->resultSpace != chosenSpace) info->sourceSpace = info->resultSpace;
            return e;
        }
        case 1:  // convert
            // A conversion needs a definite target, unlike choosing, where the space may stay as
            // it is.
            if (info->resultSpace == chosenSpace) return paramErr;
            info->resultGamutInfoValid = 0;
            return ConvertColour(info->sourceSpace, info->resultSpace, info->colorComponents);
        case 3: {  // the foreground or background colour
            if (record_ == nullptr) return paramErr;
            const int32 which = info->selectorParameter.specialColorID;
            if (which != 0 && which != 1) return paramErr;
            const RGBColor c = which == 0 ? record_->foreground : record_->background;
            // The record has 16 bits per channel; the high byte is kept, so 0xFFFF gives 255 and
            // 0x80FF gives 128.
            info->colorComponents[0] = static_cast<int16>(c.red >> 8);
            info->colorComponents[1] = static_cast<int16>(c.green >> 8);
            info->colorComponents[2] = static_cast<int16>(c.blue >> 8);
            info->colorComponents[3] = 0;
            info->sourceSpace = rgbSpace;
            // With chosenSpace as the result the colour stays in RGB.
            return ConvertColour(rgbSpace, info->resultSpace, info->colorComponents);
        }
        case 2:
            NoteMissing("colour services: sample point");
            return errInvalidSamplePoint;
        default:
            NoteMissing("colour services: selector " + std::to_string(info->selector));
            return paramErr;
    }
}

OSErr SuiteSet::DisplayPixels(const PSPixelMap* source, const VRect* rect, int32 dstRow, int32 dstCol, void* context)
{
    if (source == nullptr || rect == nullptr || context == nullptr) return paramErr;
    PreviewRows rows;
    const OSErr e = PreviewFromPixelMap(*source, *rect, &rows);
    // An image mode that cannot be shown is worth a note; a bad rectangle or step is the filter's
    // own mistake and just returns paramErr.
    if (e == errPlugInHostInsufficient) NoteMissing("displayPixels in image mode " + std::to_string(source->imageMode));
    if (e != noErr) return e;
    if (!painter_) {
        NoteMissing("displayPixels: no device to paint on");
        return errPlugInHostInsufficient;
    }
    // The painter's own result goes back to the filter. The rows live until this call returns, so
    // a painter that draws later must copy them.
    return painter_(rows, context, dstRow, dstCol);
}

}  // namespace hostkit
