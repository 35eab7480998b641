#include "hostkit/HostProfiles.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace host;

namespace hostkit {

namespace {

const OSType sigPdn = 0x4E44502E;   // the bytes ".PDN"
const OSType sig8bim = 0x3842494D;  // '8BIM'
const OSType sigGimp = 0x504D4947;  // the bytes "GIMP"
const OSType sigNone = 0;           // pspiHost copies its own four bytes (cSig, not read); left 0

bool IsEmpty(const Rect& r) { return r.top >= r.bottom || r.left >= r.right; }

// The filter cases by number: 1/2 flat, 4/5 editable transparency.
int16 CaseFor(bool alpha, bool selection) { return static_cast<int16>((alpha ? 4 : 1) + (selection ? 1 : 0)); }

bool AnyTransparent(const UserPicture& p)
{
    if (!p.hasAlpha) return false;
    const unsigned full = p.image.bytesPerSample == 1 ? 255 : 32768;
    const int a = p.image.planes - 1;
    for (int y = 0; y < p.image.height; ++y)
        for (int x = 0; x < p.image.width; ++x)
            if (p.image.Sample(x, y, a) != full) return true;
    return false;
}

Rect SelectionBounds(const UserPicture& p)
{
    const int w = p.image.width, h = p.image.height;
    int top = h, left = w, bottom = 0, right = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (p.selection[static_cast<std::size_t>(y) * w + x] != 0) {
                top = std::min(top, y);
                left = std::min(left, x);
                bottom = std::max(bottom, y + 1);
                right = std::max(right, x + 1);
            }
    if (bottom == 0) return {0, 0, 0, 0};
    return {static_cast<int16>(top), static_cast<int16>(left), static_cast<int16>(bottom), static_cast<int16>(right)};
}

// 0..32768 to 8 bits and back, as the command-line host does for a filter
// whose mode flags name only the 8-bit modes.
unsigned SixteenToEight(unsigned v) { return std::min(255u, v >> 7); }
unsigned EightToSixteen(unsigned v) { return (v * 32768 + 127) / 255; }

}  // namespace

const std::vector<HostProfile>& HostProfiles()
{
    // Each line from the host's own source; docs/hosts.md gives the files.
    static const std::vector<HostProfile> profiles = {
        // PSFilterPdn: Paint.NET's surfaces are always 8-bit BGRA; colours
        // x65535/255, bytes R,G,B,0; the editable case whenever the
        // filter supports it; the output buffer comes from a blank
        // destination (our flags say do not copy); Finish always.
        {"PSFilterPdn", false, false, false, ColourComponents::times257, false, 0, false, AlphaRule::always,
         CaseRule::fromPlanes, RectRule::selectionBounds, -1, true, false, true, FinishRule::always, 0, sigPdn},
        // pspiHost, the library host: 8-bit components with the same bytes
        // (byte 3 0xFF) in gray too, inColumnBytes never set, the data
        // slot and parameters empty on every run, Finish only on success.
        {"pspiHost", false, true, false, ColourComponents::byteScale, false, 0xFF, false, AlphaRule::whenPresent,
         CaseRule::fromPlanes, RectRule::whole, 0, false, false, true, FinishRule::onSuccess, -1, sigNone},
        // 8bf-host: colours x257, bytes R,G,B,0 or {gray,0,0,0}; the
        // transparency plane only when some pixel is not opaque; 16-bit
        // pictures on an 8-bit copy (our mode flags); Parameters only
        // when it holds none; state kept between runs; Finish always.
        {"8bf-host", false, true, true, ColourComponents::times257, true, 0, false, AlphaRule::whenTransparent,
         CaseRule::fromPlanes, RectRule::selectionBounds, -1, true, true, false, FinishRule::always, -1, sig8bim},
        // gimp-pspi: 32-bit only; colours x65535/255, bytes R,G,B,0xFF;
        // planes = the drawable's bytes per pixel, filterCase 0, column
        // bytes 0, no padding support, hwnd 0; a new process (so an
        // empty data slot) for every run; never calls Finish.
        {"gimp-pspi", true, true, false, ColourComponents::times257, false, 0xFF, false, AlphaRule::whenPresent,
         CaseRule::none, RectRule::selectionBounds, 0, false, false, true, FinishRule::never, -1, sigGimp},
        // PhotoDemon through its copy of pspiHost: 32-bit only, every
        // picture as BGRA, the library's default colours (white on black),
        // and a region one row and one column short of the picture.
        {"PhotoDemon", true, false, false, ColourComponents::byteScale, false, 0xFF, true, AlphaRule::always,
         CaseRule::fromPlanes, RectRule::shortByOne, 0, false, false, true, FinishRule::onSuccess, -1, sigNone},
    };
    return profiles;
}

const HostProfile* FindProfile(const std::string& name)
{
    for (const HostProfile& p : HostProfiles())
        if (name == p.name) return &p;
    return nullptr;
}

std::uint8_t GrayOfColour(Rgb8 c)
{
    // Luma weights stand in for the host's own gray conversion.
    const double g = 0.299 * c.red + 0.587 * c.green + 0.114 * c.blue;
    return static_cast<std::uint8_t>(std::lround(std::min(255.0, g)));
}

ProfileHost::ProfileHost(const HostProfile& profile, PluginMainProc entry) : profile_(profile), session_(entry) {}

ProfileOutcome ProfileHost::Run(const UserPicture& picture, Rgb8 fore, Rgb8 back)
{
    const HostProfile& p = profile_;
    const Image& user = picture.image;
    const bool selection = !picture.selection.empty();
    const int colourPlanes = picture.gray ? 1 : 3;

    // What the host hands over: which planes, at which depth.
    bool alpha = picture.hasAlpha;
    if (p.alpha == AlphaRule::always) alpha = true;
    if (p.alpha == AlphaRule::whenTransparent) alpha = AnyTransparent(picture);
    const bool downgraded = user.bytesPerSample == 2;  // no profile passes 16-bit at 16 bits to our flags
    Image seen(user.width, user.height, colourPlanes + (alpha ? 1 : 0), 1);
    for (int y = 0; y < user.height; ++y)
        for (int x = 0; x < user.width; ++x)
            for (int l = 0; l < seen.planes; ++l) {
                const bool isAlpha = alpha && l == colourPlanes;
                const unsigned opaque = user.bytesPerSample == 1 ? 255 : 32768;
                const unsigned v = isAlpha && !picture.hasAlpha ? opaque : user.Sample(x, y, isAlpha ? user.planes - 1 : l);
                seen.SetSample(x, y, l, downgraded ? SixteenToEight(v) : v);
            }
    const Image delivered = seen;

    if (p.fixedColours) {
        fore = {255, 255, 255};
        back = {0, 0, 0};
    }
    HostOptions options;
    options.imageMode = picture.gray ? plugInModeGrayScale : plugInModeRGBColor;
    const unsigned scale = p.components == ColourComponents::byteScale ? 1 : 257;
    options.foreground = {static_cast<uint16>(fore.red * scale), static_cast<uint16>(fore.green * scale),
                          static_cast<uint16>(fore.blue * scale)};
    options.background = {static_cast<uint16>(back.red * scale), static_cast<uint16>(back.green * scale),
                          static_cast<uint16>(back.blue * scale)};
    if (picture.gray && p.grayByteIsLuma) {
        const FilterColor f = {GrayOfColour(fore), 0, 0, 0}, b = {GrayOfColour(back), 0, 0, 0};
        std::memcpy(options.foreColor, f, 4);
        std::memcpy(options.backColor, b, 4);
    } else {
        const FilterColor f = {fore.red, fore.green, fore.blue, p.colourByte3};
        const FilterColor b = {back.red, back.green, back.blue, p.colourByte3};
        std::memcpy(options.foreColor, f, 4);
        std::memcpy(options.backColor, b, 4);
    }
    const int16 w = static_cast<int16>(user.width), h = static_cast<int16>(user.height);
    options.filterRect = {0, 0, h, w};
    if (p.rect == RectRule::selectionBounds && selection) options.filterRect = SelectionBounds(picture);
    if (p.rect == RectRule::shortByOne) options.filterRect = {0, 0, static_cast<int16>(h - 1), static_cast<int16>(w - 1)};
    options.columnBytes = p.columnBytes;
    options.outputFill = p.outputFill;
    options.parentWindow = nullptr;

    if (lastValues_) {
        session_.Record().parameters = savedParameters_;
        session_.DataSlot() = savedData_;
    } else if (p.freshStateEachRun) {
        session_.Record().parameters = nullptr;
        session_.DataSlot() = 0;
    }
    session_.Prepare(&seen, options);
    FilterRecord& fr = session_.Record();
    fr.filterCase = p.filterCase == CaseRule::none ? 0 : CaseFor(alpha, selection);
    fr.haveMask = (selection && p.filterCase != CaseRule::none) ? 1 : 0;
    fr.autoMask = fr.haveMask;
    fr.supportsPadding = p.supportsPadding ? 1 : 0;
    fr.hostSig = p.hostSig;
    fr.depth = 8;
    fr.wholeSize = fr.imageSize;

    ProfileOutcome out;
    auto call = [&](int16 selector, const char* name) {
        out.calls.push_back(name);
        return session_.Call(selector);
    };
    int16 result = noErr;
    if (!lastValues_ && (!p.parametersWhenHeld || fr.parameters == nullptr))
        result = call(filterSelectorParameters, "parameters");
    if (result == noErr) result = call(filterSelectorPrepare, "prepare");
    if (result == noErr) result = call(filterSelectorStart, "start");
    bool started = result == noErr;
    if (started) {
        // Every one of these hosts advances before each Continue, then
        // once more after the last to take the output back.
        while (!(IsEmpty(fr.inRect) && IsEmpty(fr.outRect) && IsEmpty(fr.maskRect))) {
            out.calls.push_back("advance");
            session_.AdvanceState();
            out.inColumnBytes = fr.inColumnBytes;
            if ((result = call(filterSelectorContinue, "continue")) != noErr) break;
        }
        out.calls.push_back("advance");
        session_.AdvanceState();
    }
    const bool finish = p.finish == FinishRule::always || (p.finish == FinishRule::onSuccess && result == noErr);
    if (started && finish) {
        const int16 finished = call(filterSelectorFinish, "finish");
        if (result == noErr) result = finished;
    }

    out.result = result;
    out.filterRect = fr.filterRect;
    out.planes = fr.planes;
    out.imageMode = fr.imageMode;
    out.filterCase = fr.filterCase;
    out.haveMask = fr.haveMask;
    out.foreground = fr.foreground;
    out.background = fr.background;

    // Write back as the host does: only a finished run; the planes it
    // handed over; 16-bit planes the filter changed from the 8-bit copy,
    // the others as they were; nothing outside the selection.
    out.picture = user;
    if (result != noErr) return out;
    for (int l = 0; l < seen.planes; ++l) {
        const bool isAlpha = alpha && l == colourPlanes;
        if (isAlpha && !picture.hasAlpha) continue;
        const int target = isAlpha ? user.planes - 1 : l;
        bool changed = false;
        for (int y = 0; y < user.height && !changed; ++y)
            for (int x = 0; x < user.width && !changed; ++x)
                changed = seen.Sample(x, y, l) != delivered.Sample(x, y, l);
        if (downgraded && !changed) continue;
        for (int y = 0; y < user.height; ++y)
            for (int x = 0; x < user.width; ++x) {
                if (selection && picture.selection[static_cast<std::size_t>(y) * user.width + x] == 0) continue;
                const unsigned v = seen.Sample(x, y, l);
                out.picture.SetSample(x, y, target, downgraded ? EightToSixteen(v) : v);
            }
    }
    return out;
}

ProfileOutcome ProfileHost::RunWithLastValues(const UserPicture& picture, Rgb8 fore, Rgb8 back, intptr savedData,
                                              Handle savedParameters)
{
    lastValues_ = true;
    savedData_ = savedData;
    savedParameters_ = savedParameters;
    ProfileOutcome out = Run(picture, fore, back);
    lastValues_ = false;
    return out;
}

}  // namespace hostkit
