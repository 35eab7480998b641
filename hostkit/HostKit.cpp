#include "hostkit/HostKit.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hostapi/ResultCodes.h"

using namespace host;

namespace hostkit {

namespace {

// Callbacks carry no context: the session being called is the one answering.
Session* current = nullptr;

Boolean MF_CDECL AbortThunk() { return current ? current->TestAbort() : 0; }
void MF_CDECL ProgressThunk(int32 done, int32 total)
{
    if (current) current->Progress(done, total);
}
Boolean MF_CDECL SilentAbort() { return 0; }
void MF_CDECL SilentProgress(int32, int32) {}
OSErr MF_CDECL AdvanceThunk() { return current ? current->AdvanceState() : static_cast<OSErr>(noErr); }

bool IsEmpty(const Rect& r) { return r.top >= r.bottom || r.left >= r.right; }
bool Same(const Rect& a, const Rect& b)
{
    return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

// A record with room to spare: hosts differ in how long theirs is.
const std::size_t recordBytes = 1024;
static_assert(sizeof(FilterRecord) <= recordBytes);

}  // namespace

// ---- Image -------------------------------------------------------------------

unsigned Image::Sample(int x, int y, int plane) const
{
    const std::size_t at = (static_cast<std::size_t>(y) * width + x) * planes + plane;
    if (bytesPerSample == 1) return samples[at];
    std::uint16_t v;
    std::memcpy(&v, &samples[at * 2], 2);
    return v;
}

void Image::SetSample(int x, int y, int plane, unsigned value)
{
    const std::size_t at = (static_cast<std::size_t>(y) * width + x) * planes + plane;
    if (bytesPerSample == 1) {
        samples[at] = static_cast<std::uint8_t>(value);
    } else {
        const std::uint16_t v = static_cast<std::uint16_t>(value);
        std::memcpy(&samples[at * 2], &v, 2);
    }
}

// ---- Session -----------------------------------------------------------------

Session::Session(PluginMainProc entry) : entry_(entry)
{
    record_ = static_cast<FilterRecord*>(std::calloc(1, recordBytes));
}

Session::~Session()
{
    if (current == this) current = nullptr;
    std::free(record_);
}

void Session::Prepare(Image* image, const HostOptions& options)
{
    image_ = image;
    view_ = PixelView();
    PrepareRecord(image->width, image->height, image->planes, image->bytesPerSample, options);
}

void Session::Prepare(const PixelView& view, const HostOptions& options)
{
    image_ = nullptr;
    view_ = view;
    PrepareRecord(view.width, view.height, view.planes, view.bytesPerSample, options);
}

void Session::PrepareRecord(int width, int height, int planes, int bytesPerSample, const HostOptions& options)
{
    options_ = options;
    log_ = CallLog();
    haveDelivery_ = false;
    continueCalls_ = 0;
    inBuffer_.clear();
    outBuffer_.clear();
    deliveredOutput_.clear();

    // Keep what a host keeps between runs (the parameters handle); set
    // everything else afresh.
    Handle parameters = record_->parameters;
    std::memset(record_, 0, recordBytes);
    FilterRecord& fr = *record_;
    fr.serialNumber = 0;
    fr.abortProc = !options.withAbort ? nullptr : options.silentCallbacks ? SilentAbort : AbortThunk;
    fr.progressProc = !options.withProgress ? nullptr : options.silentCallbacks ? SilentProgress : ProgressThunk;
    fr.advanceState = options.withAdvanceState ? AdvanceThunk : nullptr;
    fr.parameters = parameters;
    fr.imageSize = {static_cast<int16>(height), static_cast<int16>(width)};
    fr.planes = static_cast<int16>(planes);
    fr.filterRect = options.filterRect;
    if (IsEmpty(fr.filterRect) && fr.filterRect.top == 0 && fr.filterRect.bottom == 0 &&
        fr.filterRect.left == 0 && fr.filterRect.right == 0)
        fr.filterRect = {0, 0, static_cast<int16>(height), static_cast<int16>(width)};
    fr.background = options.background;
    fr.foreground = options.foreground;
    std::memcpy(fr.foreColor, options.foreColor, sizeof fr.foreColor);
    std::memcpy(fr.backColor, options.backColor, sizeof fr.backColor);
    fr.maxSpace = 256 << 20;
    fr.bufferSpace = 0;
    fr.hostSig = 0x4D465448;  // 'MFTH'
    fr.imageMode = options.imageMode;
    fr.imageHRes = fr.imageVRes = 72 << 16;
    fr.wholeSize = {0, 0};  // a Premiere-style host leaves it to the plug-in
    platform_.hwnd = reinterpret_cast<intptr>(options.parentWindow);
    fr.platformData = options.withPlatformData ? &platform_ : nullptr;
    fr.handleProcs = options.handleProcs;
    fr.supportsPadding = 1;
    fr.inputPadding = fr.outputPadding = fr.maskPadding = -3;
    fr.filterCase = (planes == 2 || planes == 4) ? 4 : 1;
    fr.depth = bytesPerSample * 8;
    suites_.Fill(fr);
}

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
        TakeBackOutput();
    }
    return result;
}

int16 Session::CallAbout(void* parent, bool withPlatformData)
{
    AboutRecord about = {};
    PlatformData platform = {reinterpret_cast<intptr>(parent)};
    about.platformData = withPlatformData ? &platform : nullptr;
    int16 result = options_.resultBefore;
    entry_(filterSelectorAbout, &about, &dataSlot_, &result);
    return result;
}

int16 Session::Run(int maxContinues)
{
    FilterRecord& fr = *record_;
    int16 result = noErr;
    if (options_.callParameters && (result = Call(filterSelectorParameters)) != noErr) return result;
    if ((result = Call(filterSelectorPrepare)) != noErr) return result;
    if ((result = Call(filterSelectorStart)) != noErr) return result;
    while (!(IsEmpty(fr.inRect) && IsEmpty(fr.outRect) && IsEmpty(fr.maskRect)) && continueCalls_ < maxContinues) {
        if (!haveDelivery_ || !Same(delivered_, fr.outRect)) Deliver();
        if ((result = Call(filterSelectorContinue)) != noErr) break;
    }
    const int16 finish = Call(filterSelectorFinish);
    return result != noErr ? result : finish;
}

void Session::Deliver()
{
    if (view_.in != nullptr) {
        DeliverView();
        return;
    }
    FilterRecord& fr = *record_;
    const int bps = image_->bytesPerSample;
    const int lo = fr.inLoPlane, hi = fr.inHiPlane;
    const int planes = hi - lo + 1;

    // The request clipped to the image: a test host pads nothing.
    Rect r = fr.inRect;
    if (r.top < 0) r.top = 0;
    if (r.left < 0) r.left = 0;
    if (r.bottom > image_->height) r.bottom = static_cast<int16>(image_->height);
    if (r.right > image_->width) r.right = static_cast<int16>(image_->width);
    const int w = r.right > r.left ? r.right - r.left : 0;
    const int h = r.bottom > r.top ? r.bottom - r.top : 0;
    const int columnBytes = planes * bps;
    const int naturalRow = w * columnBytes;
    const int rowBytes = options_.rowBytes >= 0 ? options_.rowBytes : naturalRow + options_.rowPadding;

    // Room for every row at the reported step, however the rows overlap.
    const std::size_t bytes = h > 0 ? static_cast<std::size_t>(rowBytes) * (h - 1) + naturalRow : 0;
    inBuffer_.assign(std::max(bytes, static_cast<std::size_t>(rowBytes) * h) + 1, 0xA5);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            std::memcpy(&inBuffer_[static_cast<std::size_t>(y) * rowBytes + x * columnBytes],
                        &image_->samples[((static_cast<std::size_t>(r.top + y) * image_->width + r.left + x) *
                                              image_->planes + lo) * bps],
                        columnBytes);
    if (options_.outputFill < 0) outBuffer_ = inBuffer_;
    else outBuffer_.assign(inBuffer_.size(), static_cast<std::uint8_t>(options_.outputFill));
    deliveredOutput_ = outBuffer_;

    fr.inData = w && h ? inBuffer_.data() : nullptr;
    fr.outData = w && h ? outBuffer_.data() : nullptr;
    fr.inRowBytes = fr.outRowBytes = rowBytes;
    fr.inColumnBytes = fr.outColumnBytes = options_.columnBytes >= 0 ? options_.columnBytes : columnBytes;
    fr.inPlaneBytes = fr.outPlaneBytes = bps;
    delivered_ = r;
    haveDelivery_ = true;
}

// The request, clipped to the picture, pointed at where the pixels lie.
void Session::DeliverView()
{
    FilterRecord& fr = *record_;
    const int bps = view_.bytesPerSample;
    Rect r = fr.inRect;
    if (r.top < 0) r.top = 0;
    if (r.left < 0) r.left = 0;
    if (r.bottom > view_.height) r.bottom = static_cast<int16>(view_.height);
    if (r.right > view_.width) r.right = static_cast<int16>(view_.width);
    const bool empty = r.right <= r.left || r.bottom <= r.top;
    const int lo = fr.inLoPlane < 0 ? 0 : fr.inLoPlane;
    const int32 columnBytes = view_.planes * bps;
    const int32 rowBytes = view_.width * columnBytes;
    const std::size_t at = static_cast<std::size_t>(empty ? 0 : r.top) * rowBytes +
                           static_cast<std::size_t>(empty ? 0 : r.left) * columnBytes + static_cast<std::size_t>(lo) * bps;
    fr.inData = empty ? nullptr : view_.in + at;
    fr.outData = empty ? nullptr : view_.out + at;
    fr.inRowBytes = fr.outRowBytes = rowBytes;
    fr.inColumnBytes = fr.outColumnBytes = columnBytes;
    fr.inPlaneBytes = fr.outPlaneBytes = bps;
    delivered_ = r;
    haveDelivery_ = true;
}

void Session::TakeBackOutput()
{
    if (view_.in != nullptr) return;
    if (!haveDelivery_ || image_ == nullptr) return;
    const FilterRecord& fr = *record_;
    const int bps = image_->bytesPerSample;
    const int lo = fr.inLoPlane;
    const int planes = fr.inHiPlane - lo + 1;
    const int w = delivered_.right - delivered_.left, h = delivered_.bottom - delivered_.top;
    const int columnBytes = planes * bps;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            std::memcpy(&image_->samples[((static_cast<std::size_t>(delivered_.top + y) * image_->width +
                                           delivered_.left + x) * image_->planes + lo) * bps],
                        &outBuffer_[static_cast<std::size_t>(y) * fr.outRowBytes + x * columnBytes], columnBytes);
}

OSErr Session::AdvanceState()
{
    ++log_.advanceCalls;
    if (options_.logCalls) log_.events.push_back("advance");
    if (options_.advanceResult != noErr) return options_.advanceResult;
    Deliver();
    return noErr;
}

Boolean Session::TestAbort()
{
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
    const host::ResultCode* row = host::FindResultCode(result);
    return row != nullptr ? row->name : "error";
}

}  // namespace hostkit
