/*
 * Plays the host's part for a filter plug-in: fills the record the plug-in reads, calls its entry
 * point selector by selector, and moves pixels between the picture and the buffers it asks for. A
 * session is first prepared with an image or a view, then run; after Start, each round turns the
 * record's requests into pointers and calls Continue until no rectangle is left. Copied output
 * waits in a buffer until the next delivery or the last Continue commits it. Callbacks from the
 * plug-in find their session through one shared pointer, which is set only while a filter call is
 * running.
 */
#include "hostkit/HostKit.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "hostapi/ResultCodes.h"

using namespace host;

namespace hostkit {

namespace {

// Callbacks carry no context: the session being called is the one answering.
Session* current = nullptr;

// With no session in a call, the answer is 0, so the filter is told to go on. The same null check
// keeps the other thunks harmless if a filter holds on to the pointers and calls them late.
Boolean MF_CDECL AbortThunk() { return current ? current->TestAbort() : 0; }
void MF_CDECL ProgressThunk(int32 done, int32 total)
{
    if (current) current->Progress(done, total);
}
Boolean MF_CDECL SilentAbort() { return 0; }
void MF_CDECL SilentProgress(int32, int32) {}
OSErr MF_CDECL AdvanceThunk() { return current ? current->AdvanceState() : static_cast<OSErr>(noErr); }

// A record with room to spare: hosts differ in how long theirs is.
const std::size_t recordBytes = 1024;
// The session allocates and clears recordBytes, not sizeof(FilterRecord), so a record that outgrew
// this number would be written past its end.
static_assert(sizeof(FilterRecord) <= recordBytes);

}  // namespace

// ---- Image -------------------------------------------------------------------

unsigned Image::Sample(int x, int y, int plane) const
{
    // Counts samples, not bytes. With width 10 and 3 planes, x 2, y 1, plane 1 is (1 * 10 + 2) * 3
    // + 1 = 37, which starts at byte 74 when samples take two bytes. The widening comes before the
    // multiplication so that a large picture does not overflow an int. Coordinates are not checked
    // here.
    const std::size_t at = (static_cast<std::size_t>(y) * width + x) * planes + plane;
    if (bytesPerSample == 1) return samples[at];
    std::uint16_t v;
    // Copied rather than read through a 16-bit pointer, which would break the language's aliasing
    // rules. The value is in the machine's own byte order.
    std::memcpy(&v, &samples[at * 2], 2);
    return v;
}

void Image::SetSample(int x, int y, int plane, unsigned value)
{
    const std::size_t at = (static_cast<std::size_t>(y) * width + x) * planes + plane;
    if (bytesPerSample == 1) {
        // Only the low bits are kept, with no clamping: 256 is stored as 0 here, as 65536 is in
        // the two-byte case.
        samples[at] = static_cast<std::uint8_t>(value);
    } else {
        const std::uint16_t v = static_cast<std::uint16_t>(value);
        std::memcpy(&samples[at * 2], &v, 2);
    }
}

// ---- The record's description of the picture --------------------------------

void DescribePlanes(FilterRecord* fr, int planes, bool transparency, bool selection)
{
    // With transparency the last plane is the mask and the rest are colour. Four planes give 3
    // layer planes and 1 transparency plane; without transparency they give 4 non-layer planes.
    // Either way the counts add up to `planes`.
    const int16 colour = static_cast<int16>(transparency ? planes - 1 : planes);
    fr->inLayerPlanes = transparency ? colour : 0;
    fr->inTransparencyMask = transparency ? 1 : 0;
    fr->inNonLayerPlanes = transparency ? 0 : colour;
    fr->inLayerMasks = fr->inInvertedLayerMasks = 0;
    // Editable transparency: what goes in may come out.
    fr->outLayerPlanes = fr->absLayerPlanes = fr->inLayerPlanes;
    fr->outTransparencyMask = fr->absTransparencyMask = fr->inTransparencyMask;
    fr->outNonLayerPlanes = fr->absNonLayerPlanes = fr->inNonLayerPlanes;
    fr->outLayerMasks = fr->outInvertedLayerMasks = fr->absLayerMasks = fr->absInvertedLayerMasks = 0;
    fr->inPreDummyPlanes = fr->inPostDummyPlanes = fr->outPreDummyPlanes = fr->outPostDummyPlanes = 0;
    int16 filterCase = transparency ? filterCaseEditableTransparencyNoSelection : filterCaseFlatImageNoSelection;
    if (selection) ++filterCase;  // each case's "with selection" follows it
    fr->filterCase = filterCase;
}

// Works out how far apart neighbouring rows, columns and planes lie in a buffer of w x h pixels
// with n planes, and how many bytes it needs. A negative rowBytes means rows are packed. Layout
// values not listed in the switch, the traditional one among them, use rows, columns, planes.
Session::Steps StepsFor(int16 layout, int w, int h, int n, int bps, int rowBytes)
{
    // The nesting, outermost first: R rows, C columns, P planes.
    const char* order = "RCP";
    switch (layout) {
        case piLayoutRowsPlanesColumns:
            order = "RPC";
            break;
        case piLayoutColumnsRowsPlanes:
            order = "CRP";
            break;
        case piLayoutColumnsPlanesRows:
            order = "CPR";
            break;
        case piLayoutPlanesRowsColumns:
            order = "PRC";
            break;
        case piLayoutPlanesColumnsRows:
            order = "PCR";
            break;
        default:
            break;
    }
    Session::Steps s;
    std::size_t step = static_cast<std::size_t>(bps);
    // Goes from the innermost letter outwards, each step being the size of all that lies inside
    // it. For w 10, h 4, n 3 and one byte, "RCP" gives plane 1, column 3, row 30; "RPC" gives
    // column 1, plane 10, row 30. Both end with step at 120, the packed total.
    for (int i = 2; i >= 0; --i) {
        const int count = order[i] == 'R' ? h : order[i] == 'C' ? w : n;
        int32& field = order[i] == 'R' ? s.row : order[i] == 'C' ? s.column : s.plane;
        field = static_cast<int32>(step);
        step *= static_cast<std::size_t>(count);
    }
    // A forced row length makes sense only when rows are outermost; in other layouts it would make
    // planes or columns overlap, so it is ignored.
    if (order[0] == 'R' && rowBytes >= 0) s.row = rowBytes;
    if (w > 0 && h > 0 && n > 0) {
        // The end of the last sample, which holds even when the forced row is shorter than its
        // pixels. In the 10 x 4 x 3 example a rowBytes of 0 still needs 27 + 2 + 1 = 30 bytes,
        // while 32 reaches byte 126 and is then raised to 32 * 4 = 128 to cover the last row's
        // padding.
        s.bytes = static_cast<std::size_t>(s.row) * (h - 1) + static_cast<std::size_t>(s.column) * (w - 1) +
                  static_cast<std::size_t>(s.plane) * (n - 1) + bps;
        s.bytes = std::max(s.bytes, order[0] == 'R' ? static_cast<std::size_t>(s.row) * h : step);
    }
    return s;
}

// ---- Session -----------------------------------------------------------------

Session::Session(PluginMainProc entry) : entry_(entry)
{
    // Zeroed, so that the parameters handle PrepareRecord carries over is null the first time.
    record_ = static_cast<FilterRecord*>(std::calloc(1, recordBytes));
}

Session::~Session()
{
    if (current == this) current = nullptr;
    std::free(record_);
}

// The image is kept by pointer and written in place, so it must outlive the run. Input and output
// start as the same address, and that equality is what later tells EnsureOwnSource a copy is still
// needed.
void Session::Prepare(Image* image, const HostOptions& options)
{
    image_ = image;
    view_ = PixelView();
    // The input is kept apart at the first delivery (EnsureOwnSource), so it
    // stays as it went in while tiles of output are written back.
    ownSource_.clear();
    source_ = destination_ = image->samples.data();
    PrepareRecord(image->width, image->height, image->planes, image->bytesPerSample, options);
}

// The view's pixels stay the caller's and must outlive the run. Its input and output may be
// separate buffers or one; with no image_, Run has nothing to restore after a failure.
void Session::Prepare(const PixelView& view, const HostOptions& options)
{
    image_ = nullptr;
    view_ = view;
    ownSource_.clear();
    source_ = view.in;
    destination_ = view.out;
    PrepareRecord(view.width, view.height, view.planes, view.bytesPerSample, options);
}

void Session::PrepareRecord(int width, int height, int planes, int bytesPerSample, const HostOptions& options)
{
    // The selection inside the options is only a pointer, read again at each mask delivery and
    // commit, so its bytes must stay alive and in place as long as the session uses them.
    options_ = options;
    log_ = CallLog();
    width_ = width;
    height_ = height;
    planes_ = planes;
    bps_ = bytesPerSample;
    haveDelivery_ = false;
    outPending_ = false;
    delivered_ = Requests();
    continueCalls_ = 0;
    zeroCopies_ = copies_ = 0;
    inBuffer_.clear();
    outBuffer_.clear();
    deliveredOutput_.clear();
    maskBuffer_.clear();

    // Keep what a host keeps between runs (the parameters handle); set
    // everything else afresh.
    Handle parameters = record_->parameters;
    // Clears the whole block, spare room included, so nothing a previous filter run left in the
    // record is seen by the next. The parameters handle has to be saved before this and put back
    // after.
    std::memset(record_, 0, recordBytes);
    FilterRecord& fr = *record_;
    fr.serialNumber = options.serialNumber;
    fr.abortProc = !options.withAbort ? nullptr : options.silentCallbacks ? SilentAbort : AbortThunk;
    fr.progressProc = !options.withProgress ? nullptr : options.silentCallbacks ? SilentProgress : ProgressThunk;
    fr.advanceState = options.withAdvanceState ? AdvanceThunk : nullptr;
    fr.parameters = parameters;
    fr.imageSize = {static_cast<int16>(height), static_cast<int16>(width)};
    fr.wholeSize = fr.imageSize;
    fr.planes = static_cast<int16>(planes);
    fr.filterRect = options.filterRect;
    // A rectangle of all zeros stands for the whole picture.
    if (fr.filterRect.top == 0 && fr.filterRect.bottom == 0 && fr.filterRect.left == 0 && fr.filterRect.right == 0)
        fr.filterRect = {0, 0, static_cast<int16>(height), static_cast<int16>(width)};
    fr.background = options.background;
    fr.foreground = options.foreground;
    std::memcpy(fr.foreColor, options.foreColor, sizeof fr.foreColor);
    std::memcpy(fr.backColor, options.backColor, sizeof fr.backColor);
    // This is only what the filter is told: 256 << 20 is 268435456 bytes. What a delivery may
    // really take is decided by bufferLimit in Room.
    fr.maxSpace = fr.bufferSpace = 256 << 20;
    fr.maxSpace64 = fr.bufferSpace64 = fr.maxSpace;
    fr.hostSig = options.hostSig;
    fr.imageMode = options.imageMode;
    fr.imageHRes = fr.imageVRes = 72 << 16;
    // An sRGB monitor, 16.16: gamma 2.2, the primaries and D65 white.
    fr.monitor = {0x23333, 0xA3D7, 0x547B, 0x4CCD, 0x999A, 0x2666, 0x0F5C, 0x500D, 0x5439, 0};
    platform_.hwnd = reinterpret_cast<intptr>(options.parentWindow);
    fr.platformData = options.withPlatformData ? &platform_ : nullptr;
    fr.handleProcs = options.handleProcs;

    // A negative option means decide by the plane count: 2 or 4 planes are taken to end in
    // transparency, 1 or 3 are not. A four-plane picture without transparency therefore needs the
    // option set to 0.
    const bool transparency = options.transparency < 0 ? planes == 2 || planes == 4 : options.transparency != 0;
    const bool selection = options.selection != nullptr;
    DescribePlanes(&fr, planes, transparency, selection);
    fr.isFloating = 0;
    fr.haveMask = fr.autoMask = selection ? 1 : 0;
    fr.supportsDummyChannels = 0;
    fr.supportsAlternateLayouts = options.alternateLayouts ? 1 : 0;
    fr.wantLayout = piLayoutTraditional;
    fr.dummyPlaneValue = -1;
    fr.supportsAbsolute = 0;
    fr.supportsPadding = 1;
    // Until the filter picks another padding, a request reaching outside the picture fails with
    // paramErr in EdgeFor.
    fr.inputPadding = fr.outputPadding = fr.maskPadding = plugInWantsErrorOnBoundsException;
    fr.samplingSupport = hostSupportsIntegralSampling;
    fr.inputRate = fr.maskRate = 1 << 16;
    // The whole picture is one tile.
    fr.inTileWidth = fr.absTileWidth = fr.outTileWidth = fr.maskTileWidth = static_cast<int16>(width);
    fr.inTileHeight = fr.absTileHeight = fr.outTileHeight = fr.maskTileHeight = static_cast<int16>(height);
    fr.depth = bytesPerSample * 8;

    bigDocument_ = {};
    bigDocument_.imageSize32 = {height, width};
    bigDocument_.wholeSize32 = bigDocument_.imageSize32;
    bigDocument_.filterRect32 = {fr.filterRect.top, fr.filterRect.left, fr.filterRect.bottom, fr.filterRect.right};
    fr.bigDocumentData = &bigDocument_;
    suites_.Fill(fr);
}

// One call into the plug-in. A filter that never sets its result reports resultBefore. The
// previous session is put back afterwards, so a session called from inside another's callback does
// not cut the outer one off from its own callbacks.
int16 Session::Call(int16 selector)
{
    int16 result = options_.resultBefore;
    if (options_.beforeCall) options_.beforeCall(selector);
    Session* previous = current;
    current = this;
    SuiteSet::Scope suites(suites_);
    entry_(selector, record_, &dataSlot_, &result);
    current = previous;
    if (options_.afterCall) options_.afterCall(selector, result);
    if (selector == filterSelectorContinue) {
        ++continueCalls_;
        // A filter that has asked for nothing more is done: its last output
        // goes into the picture now. Otherwise the next delivery writes it.
        if (result == noErr && RequestsEmpty()) Commit();
    }
    return result;
}

// About gets its own small record, not the filter record, and needs no Prepare for it. Both
// records here are locals, so the plug-in may use them only during the call. `current` is left
// alone, since an about box is handed no callbacks in this record.
int16 Session::CallAbout(void* parent, bool withPlatformData)
{
    AboutRecord about = {};
    PlatformData platform = {reinterpret_cast<intptr>(parent)};
    about.platformData = withPlatformData ? &platform : nullptr;
    int16 result = options_.resultBefore;
    entry_(filterSelectorAbout, &about, &dataSlot_, &result);
    return result;
}

// Needs a Prepare first. A failure in Parameters or Prepare returns at once; after a good Start,
// Finish is called however the loop ended, and the first error wins over Finish's own result. On
// failure an image gets its input pixels back, provided a separate copy had been taken.
int16 Session::Run()
{
    int16 result = noErr;
    if (options_.callParameters && (result = Call(filterSelectorParameters)) != noErr) return result;
    if ((result = Call(filterSelectorPrepare)) != noErr) return result;
    // A Start that fails ends the run: no Finish, as hosts do.
    if ((result = Call(filterSelectorStart)) != noErr) {
        // Start may itself have called advanceState and had tiles committed, so the picture can
        // already be changed here. An empty ownSource_ means no copy was taken, and assigning it
        // would wipe the image.
        if (image_ != nullptr && !ownSource_.empty()) image_->samples = ownSource_;
        return result;
    }
    while (!RequestsEmpty()) {
        // What the filter's own advanceState already served stays as it is.
        if (!haveDelivery_ || !(delivered_ == CurrentRequests())) {
            if ((result = Deliver()) != noErr) break;
        }
        if ((result = Call(filterSelectorContinue)) != noErr) break;
    }
    const int16 finish = Call(filterSelectorFinish);
    if (result == noErr) result = finish;
    if (result != noErr && image_ != nullptr && !ownSource_.empty()) image_->samples = ownSource_;
    return result;
}

bool Session::Request::operator==(const Request& o) const
{
    return rect.top == o.rect.top && rect.left == o.rect.left && rect.bottom == o.rect.bottom &&
           rect.right == o.rect.right && lo == o.lo && hi == o.hi && rate == o.rate && padding == o.padding &&
           layout == o.layout;
}

namespace {

bool IsEmpty(const VRect& r) { return r.top >= r.bottom || r.left >= r.right; }
VRect Wide(const Rect& r) { return {r.top, r.left, r.bottom, r.right}; }
// The integral sampling step of a 16.16 rate; a rate below one is one.
int RateStep(Fixed rate) { return rate > (1 << 16) ? rate >> 16 : 1; }
// The sampled picture's extent: every pixel at a multiple of the step.
int Sampled(int size, int step) { return (size + step - 1) / step; }

}  // namespace

// Reads what the filter asks for now. It is taken afresh each time because the filter may rewrite
// the record in any call, and brought to one form so Run can compare it with what was last
// delivered.
Session::Requests Session::CurrentRequests() const
{
    const FilterRecord& fr = *record_;
    // The plug-in sets this flag itself to say that it fills the 32-bit rectangles; the 16-bit
    // ones are then not read.
    const bool wide = bigDocument_.PluginUsing32BitCoordinates != 0;
    const int16 layout = fr.supportsAlternateLayouts ? fr.wantLayout : int16{piLayoutTraditional};
    Requests q;
    q.in.rect = wide ? bigDocument_.inRect32 : Wide(fr.inRect);
    q.in.lo = fr.inLoPlane;
    q.in.hi = fr.inHiPlane;
    q.in.rate = RateStep(fr.inputRate);
    q.in.padding = fr.inputPadding;
    q.in.layout = layout;
    q.out.rect = wide ? bigDocument_.outRect32 : Wide(fr.outRect);
    q.out.lo = fr.outLoPlane;
    q.out.hi = fr.outHiPlane;
    q.out.padding = fr.outputPadding;
    q.out.layout = layout;
    q.mask.rect = wide ? bigDocument_.maskRect32 : Wide(fr.maskRect);
    q.mask.lo = q.mask.hi = 0;
    q.mask.rate = RateStep(fr.maskRate);
    q.mask.padding = fr.maskPadding;
    return q;
}

bool Session::RequestsEmpty() const
{
    const Requests q = CurrentRequests();
    return IsEmpty(q.in.rect) && IsEmpty(q.out.rect) && IsEmpty(q.mask.rect);
}

// Serves both Run and the filter's advanceState. The first error stops the remaining deliveries
// and is returned.
OSErr Session::Deliver()
{
    // Must come first: the output buffer is about to be reused, and a new output tile that
    // overlaps the last one has to start from that one's result.
    Commit();
    // The pointers are taken again in case the image's storage moved since Prepare. Once
    // ownSource_ holds the input this must not happen, or input would be read from pixels already
    // written over.
    if (image_ != nullptr && ownSource_.empty()) source_ = destination_ = image_->samples.data();
    const Requests q = CurrentRequests();
    OSErr err = DeliverIn(q.in);
    if (err == noErr) err = DeliverOut(q.out);
    if (err == noErr) err = DeliverMask(q.mask);
    delivered_ = q;
    haveDelivery_ = true;
    return err;
}

namespace {

// How a request meets the picture's edge, as its padding mode says.
enum class Edge { inside, replicate, fill, leave };

// Decides what to do with a request that leaves the picture; one wholly inside never looks at the
// padding value. Width and height must be in the same units as the rectangle, so callers pass the
// sampled size when a rate applies.
OSErr EdgeFor(const VRect& r, int width, int height, int16 padding, Edge* edge, std::uint8_t* fill)
{
    *edge = Edge::inside;
    if (r.top >= 0 && r.left >= 0 && r.bottom <= height && r.right <= width) return noErr;
    switch (padding) {
        case plugInWantsEdgeReplication:
            *edge = Edge::replicate;
            return noErr;
        case plugInDoesNotWantPadding:
            *edge = Edge::leave;
            return noErr;
        case plugInWantsErrorOnBoundsException:
            return paramErr;
        default:
            // The named modes are matched above, so what is left must be a fill byte from 0 to
            // 255.
            if (padding < 0 || padding > 255) return paramErr;
            *edge = Edge::fill;
            *fill = static_cast<std::uint8_t>(padding);
            return noErr;
    }
}

// One sample's bytes from the picture into a buffer, or the edge's answer
// when (x, y) lies outside the sampled picture of w x h.
void Gather(std::uint8_t* to, const Session::Steps& s, const VRect& r, int lo, int n, int step, Edge edge,
            std::uint8_t fill, const std::uint8_t* picture, int width, int planes, int bps, int w, int h)
{
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            // Positions count from the request's corner, which may be negative: with r.top at -2,
            // picture row 0 lands in buffer row 2.
            std::uint8_t* cell =
                to + static_cast<std::size_t>(y - r.top) * s.row + static_cast<std::size_t>(x - r.left) * s.column;
            int sx = x, sy = y;
            if (sx < 0 || sy < 0 || sx >= w || sy >= h) {
                // The cell keeps whatever byte Allocate filled the buffer with.
                if (edge == Edge::leave) continue;
                if (edge == Edge::fill) {
                    // The fill is per byte, so a two-byte sample filled with 0x80 reads as 0x8080.
                    for (int p = 0; p < n; ++p) std::memset(cell + static_cast<std::size_t>(p) * s.plane, fill, bps);
                    continue;
                }
                // The nearest edge pixel: with w 10, x -3 becomes 0 and x 12 becomes 9. This is
                // done in sampled units, before the step is applied, so the result is still a
                // pixel the sampling would pick.
                sx = std::clamp(sx, 0, w - 1);
                sy = std::clamp(sy, 0, h - 1);
            }
            // Sampled positions become picture positions here. With step 2, width 10, 3 planes, sx
            // 2 and sy 1 the pixel is 1 * 2 * 10 + 2 * 2 = 24, so its first sample is number 72,
            // plus lo.
            const std::uint8_t* from =
                picture +
                ((static_cast<std::size_t>(sy) * step * width + static_cast<std::size_t>(sx) * step) * planes + lo) *
                    bps;
            for (int p = 0; p < n; ++p) std::memcpy(cell + static_cast<std::size_t>(p) * s.plane, from + p * bps, bps);
        }
}

bool PlanesValid(int lo, int hi, int planes) { return lo >= 0 && lo <= hi && hi < planes; }

// A copied buffer the host has room for: within the options' limit, every
// step a 32-bit number. memFullErr otherwise, as a host out of memory says.
OSErr Room(int w, int h, int n, int bps, int rowPadding, std::uint64_t limit)
{
    // Summed in 64 bits so the check itself cannot wrap. A request of 20000 x 20000 with 3
    // two-byte planes is 2400000000 bytes, above INT32_MAX, and is refused whatever the limit.
    const std::uint64_t bytes = (static_cast<std::uint64_t>(w) * n * bps + static_cast<std::uint64_t>(rowPadding)) * h;
    return bytes > limit || bytes > static_cast<std::uint64_t>(INT32_MAX) ? memFullErr : noErr;
}

// Every byte is set anew, so nothing from an earlier tile remains. The exception is turned into a
// result code because a delivery can run inside the plug-in's call to advanceState, where it would
// have to unwind through the plug-in's own frames.
template <typename Fill>
OSErr Allocate(std::vector<std::uint8_t>* buffer, std::size_t bytes, Fill fill)
{
    try {
        buffer->assign(bytes, fill);
    } catch (const std::bad_alloc&) {
        buffer->clear();
        return memFullErr;
    }
    return noErr;
}

}  // namespace

// The destination becomes the only copy of the picture when input and output
// are one buffer: keep the input apart before anything is written back.
void Session::EnsureOwnSource()
{
    // Once the two differ this does nothing, so the copy is taken at most once per Prepare and a
    // later call cannot replace it with changed pixels.
    if (source_ != destination_) return;
    const std::size_t bytes = static_cast<std::size_t>(width_) * height_ * planes_ * bps_;
    ownSource_.assign(source_, source_ + bytes);
    source_ = ownSource_.data();
}

OSErr Session::DeliverIn(const Request& r)
{
    FilterRecord& fr = *record_;
    // Cleared before any check, so an empty or refused request leaves the filter a null pointer
    // and not the last tile's buffer.
    fr.inData = nullptr;
    fr.inRowBytes = 0;
    if (IsEmpty(r.rect)) return noErr;
    // No planes (hi just below lo, as for a picture of none): a buffer of
    // nothing, as a host that allocates the bytes asked for hands over.
    if (r.hi == r.lo - 1) {
        inBuffer_.assign(1, 0xA5);
        fr.inData = inBuffer_.data();
        fr.inColumnBytes = 0;
        fr.inPlaneBytes = bps_;
        return noErr;
    }
    if (!PlanesValid(r.lo, r.hi, planes_)) return paramErr;
    // The request is in sampled units: a picture 10 wide at step 3 has 4 columns, from pixels 0,
    // 3, 6 and 9, and a rectangle reaching column 5 already lies outside.
    const int w = Sampled(width_, r.rate), h = Sampled(height_, r.rate);
    Edge edge;
    std::uint8_t fill = 0;
    if (OSErr err = EdgeFor(r.rect, w, h, r.padding, &edge, &fill)) return err;
    const int n = r.hi - r.lo + 1;
    // The filter can read the view's pixels directly only if they already have the shape asked
    // for: inside the picture, unsampled, interleaved, all planes, and no row length forced by the
    // options. As the planes were checked, n == planes_ also means lo is 0, so the address needs
    // no plane offset.
    const bool fits = view_.in != nullptr && edge == Edge::inside && r.rate == 1 && n == planes_ &&
                      r.layout <= piLayoutRowsColumnsPlanes && options_.rowBytes < 0 && options_.rowPadding == 0;
    if (fits) {
        const int32 columnBytes = planes_ * bps_;
        fr.inData = const_cast<std::uint8_t*>(source_) +
                    (static_cast<std::size_t>(r.rect.top) * width_ + r.rect.left) * columnBytes;
        // The whole picture's row, not the request's: the next row of the tile lies one full
        // picture row further on.
        fr.inRowBytes = width_ * columnBytes;
        fr.inColumnBytes = options_.columnBytes >= 0 ? options_.columnBytes : columnBytes;
        fr.inPlaneBytes = bps_;
        ++zeroCopies_;
        return noErr;
    }
    const int bw = r.rect.right - r.rect.left, bh = r.rect.bottom - r.rect.top;
    if (OSErr err = Room(bw, bh, n, bps_, options_.rowPadding, options_.bufferLimit)) return err;
    if (source_ == destination_) EnsureOwnSource();
    // An exact row length wins over padding, and -1 leaves rows packed. Ten pixels of 3 one-byte
    // planes with a padding of 2 give 32.
    const int rowBytes = options_.rowBytes >= 0    ? options_.rowBytes
                         : options_.rowPadding > 0 ? bw * n * bps_ + options_.rowPadding
                                                   : -1;
    const Steps s = StepsFor(r.layout, bw, bh, n, bps_, rowBytes);
    if (OSErr err = Allocate(&inBuffer_, s.bytes + 1, std::uint8_t{0xA5})) return err;
    Gather(inBuffer_.data(), s, r.rect, r.lo, n, r.rate, edge, fill, source_, width_, planes_, bps_, w, h);
    fr.inData = inBuffer_.data();
    fr.inRowBytes = s.row;
    // The option changes only the number reported to the filter; the samples still lie s.column
    // apart.
    fr.inColumnBytes = options_.columnBytes >= 0 ? options_.columnBytes : s.column;
    fr.inPlaneBytes = s.plane;
    ++copies_;
    return noErr;
}

// Like DeliverIn, but the buffer is also the filter's to write. Output has no sampling rate, so
// the request is in full picture pixels.
OSErr Session::DeliverOut(const Request& r)
{
    FilterRecord& fr = *record_;
    fr.outData = nullptr;
    fr.outRowBytes = 0;
    if (IsEmpty(r.rect)) return noErr;
    if (r.hi == r.lo - 1) {
        outBuffer_.assign(1, 0xA5);
        deliveredOutput_ = outBuffer_;
        fr.outData = outBuffer_.data();
        fr.outColumnBytes = 0;
        fr.outPlaneBytes = bps_;
        return noErr;
    }
    if (!PlanesValid(r.lo, r.hi, planes_)) return paramErr;
    Edge edge;
    std::uint8_t fill = 0;
    if (OSErr err = EdgeFor(r.rect, width_, height_, r.padding, &edge, &fill)) return err;
    const int n = r.hi - r.lo + 1;
    const bool blend = options_.selection != nullptr && options_.blendSelection;
    // Writing straight into the view skips Commit altogether, so it is ruled out when output must
    // be blended through the selection or when the buffer must start from a chosen fill.
    const bool fits = view_.out != nullptr && edge == Edge::inside && n == planes_ && !blend &&
                      r.layout <= piLayoutRowsColumnsPlanes && options_.rowBytes < 0 && options_.rowPadding == 0 &&
                      options_.outputFill < 0;
    if (fits) {
        const int32 columnBytes = planes_ * bps_;
        fr.outData = destination_ + (static_cast<std::size_t>(r.rect.top) * width_ + r.rect.left) * columnBytes;
        fr.outRowBytes = width_ * columnBytes;
        fr.outColumnBytes = options_.columnBytes >= 0 ? options_.columnBytes : columnBytes;
        fr.outPlaneBytes = bps_;
        ++zeroCopies_;
        return noErr;
    }
    const int bw = r.rect.right - r.rect.left, bh = r.rect.bottom - r.rect.top;
    if (OSErr err = Room(bw, bh, n, bps_, options_.rowPadding, options_.bufferLimit)) return err;
    // The input has to be set apart before Commit writes this tile back, both for later input
    // requests and for blending, which reads the original from source_.
    if (source_ == destination_) EnsureOwnSource();
    const int rowBytes = options_.rowBytes >= 0    ? options_.rowBytes
                         : options_.rowPadding > 0 ? bw * n * bps_ + options_.rowPadding
                                                   : -1;
    const Steps s = StepsFor(r.layout, bw, bh, n, bps_, rowBytes);
    const auto fillByte = static_cast<std::uint8_t>(options_.outputFill >= 0 ? options_.outputFill : 0xA5);
    if (OSErr err = Allocate(&outBuffer_, s.bytes + 1, fillByte)) return err;
    if (options_.outputFill < 0) {
        // What the picture holds there now: earlier tiles' output included.
        Gather(outBuffer_.data(), s, r.rect, r.lo, n, 1, edge, fill, destination_, width_, planes_, bps_, width_,
               height_);
    }
    // A copy of the buffer as the filter receives it, taken before the filter can write to it.
    deliveredOutput_ = outBuffer_;
    fr.outData = outBuffer_.data();
    fr.outRowBytes = s.row;
    fr.outColumnBytes = options_.columnBytes >= 0 ? options_.columnBytes : s.column;
    fr.outPlaneBytes = s.plane;
    // Set only once the buffer is ready, so a failed delivery leaves nothing to commit. The
    // request and steps are saved because the filter may change the record before Commit runs.
    outPending_ = true;
    pendingOut_ = r;
    pendingSteps_ = s;
    ++copies_;
    return noErr;
}

OSErr Session::DeliverMask(const Request& r)
{
    FilterRecord& fr = *record_;
    fr.maskData = nullptr;
    fr.maskRowBytes = 0;
    // No selection, no mask: haveMask says so.
    if (IsEmpty(r.rect) || options_.selection == nullptr) return noErr;
    const int w = Sampled(width_, r.rate), h = Sampled(height_, r.rate);
    Edge edge;
    std::uint8_t fill = 0;
    if (OSErr err = EdgeFor(r.rect, w, h, r.padding, &edge, &fill)) return err;
    const int bw = r.rect.right - r.rect.left, bh = r.rect.bottom - r.rect.top;
    if (OSErr err = Room(bw, bh, 1, 1, 0, options_.bufferLimit)) return err;
    // The selection is one byte per pixel, so the mask is delivered as a one-plane picture, with
    // rows packed whatever row length the options ask for.
    const Steps s = StepsFor(piLayoutTraditional, bw, bh, 1, 1);
    if (OSErr err = Allocate(&maskBuffer_, s.bytes + 1, std::uint8_t{0})) return err;
    Gather(maskBuffer_.data(), s, r.rect, 0, 1, r.rate, edge, fill, options_.selection, width_, 1, 1, w, h);
    fr.maskData = maskBuffer_.data();
    fr.maskRowBytes = s.row;
    return noErr;
}

// The copied output, inside the picture, into the destination; through the
// selection while the filter leaves autoMask set.
void Session::Commit()
{
    if (!outPending_) return;
    // Cleared at once, so a tile is written back no more than once however often Commit is called.
    outPending_ = false;
    const Request& r = pendingOut_;
    const Steps& s = pendingSteps_;
    const int n = r.hi - r.lo + 1;
    // autoMask is read now, not at delivery, so a filter that clears it during its call gets its
    // output copied unblended.
    const bool blend = options_.selection != nullptr && options_.blendSelection && record_->autoMask;
    // Output for padding outside the picture is dropped. Buffer positions below still count from
    // the unclipped corner: with rect.left at -2, picture column 0 is buffer column 2.
    const int top = std::max(0, r.rect.top), left = std::max(0, r.rect.left);
    const int bottom = std::min(height_, r.rect.bottom), right = std::min(width_, r.rect.right);
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            const std::uint8_t* cell = outBuffer_.data() + static_cast<std::size_t>(y - r.rect.top) * s.row +
                                       static_cast<std::size_t>(x - r.rect.left) * s.column;
            const std::size_t at = ((static_cast<std::size_t>(y) * width_ + x) * planes_ + r.lo) * bps_;
            const unsigned m = blend ? options_.selection[static_cast<std::size_t>(y) * width_ + x] : 255;
            for (int p = 0; p < n; ++p) {
                std::uint8_t* to = destination_ + at + static_cast<std::size_t>(p) * bps_;
                const std::uint8_t* from = cell + static_cast<std::size_t>(p) * s.plane;
                if (m == 255) {
                    std::memcpy(to, from, bps_);
                    continue;
                }
                unsigned was = 0, now = 0;
                // Blends with the kept input, not the destination, so committing an area twice
                // does not apply the selection twice.
                const std::uint8_t* orig = source_ + at + static_cast<std::size_t>(p) * bps_;
                std::memcpy(&was, orig, bps_);
                std::memcpy(&now, from, bps_);
                // Adding 127 rounds to the nearest value: was 100, now 200 and m 128 give 38427 /
                // 255 = 150. At m 0 the original returns unchanged. Two-byte samples reach at most
                // 16711552, well within an unsigned.
                const unsigned v = (was * (255 - m) + now * m + 127) / 255;
                std::memcpy(to, &v, bps_);
            }
        }
}

// Reached from inside the filter's own call. A scripted advanceResult is returned with nothing
// committed or delivered; otherwise the record's data pointers are replaced, and the filter must
// read them again before going on.
OSErr Session::AdvanceState()
{
    ++log_.advanceCalls;
    if (options_.logCalls) log_.events.push_back("advance");
    if (options_.advanceResult != noErr) return options_.advanceResult;
    return Deliver();
}

Boolean Session::TestAbort()
{
    // Counted from 0, so abortAtCheck 2 lets two checks pass and aborts at the third and all later
    // ones; a negative value turns this off. onAbort is asked even when the script has already
    // decided.
    const int call = log_.abortCalls++;
    if (options_.logCalls) log_.events.push_back("abort");
    const bool scripted = options_.abortAtCheck >= 0 && call >= options_.abortAtCheck;
    const bool asked = options_.onAbort && options_.onAbort();
    return scripted || asked;
}

void Session::Progress(int32 done, int32 total)
{
    if (options_.logCalls) {
        log_.progress.emplace_back(done, total);
        log_.events.push_back("progress " + std::to_string(done) + "/" + std::to_string(total));
    }
    if (options_.onProgress) options_.onProgress(done, total);
}

const char* ResultName(int16 result)
{
    // A code the table does not hold, such as a plug-in's private one, is called "error"; -36
    // gives "ioErr".
    const host::ResultCode* row = host::FindResultCode(result);
    return row != nullptr ? row->name : "error";
}

}  // namespace hostkit
