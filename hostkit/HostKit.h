// A small filter host: builds a FilterRecord around real pixel buffers,
// answers the callbacks and drives the filter protocol the way hosts do.
// Portable: it calls whatever entry point it is given, a plug-in loaded from
// a file (PluginWin32.h) or, in the native tests, the call the plug-in's
// export makes. The worker, the Wine tests, the benchmark and the native
// tests all host through it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "hostapi/HostInterface.h"
#include "hostkit/HostSuites.h"

namespace hostkit {

// An interleaved image: every pixel holds `planes` samples of 1 or 2 bytes.
struct Image {
    int width = 0;
    int height = 0;
    int planes = 0;
    int bytesPerSample = 1;
    std::vector<std::uint8_t> samples;  // rows of width * planes samples, no padding

    Image() = default;
    Image(int w, int h, int p, int bps)
        : width(w), height(h), planes(p), bytesPerSample(bps), samples(static_cast<std::size_t>(w) * h * p * bps)
    {
    }
    std::size_t RowBytes() const { return static_cast<std::size_t>(width) * planes * bytesPerSample; }
    unsigned Sample(int x, int y, int plane) const;
    void SetSample(int x, int y, int plane, unsigned value);
};

// Pixels kept elsewhere, for example in memory shared with another
// process. A request that fits the pixels as they lie (every plane, the same
// rectangle in and out, inside the picture, at full rate) is pointed at them
// with no copy; any other is copied into buffers of the session's own and
// its output written back before the next request is served. Rows of
// width * planes samples, no padding; `out` may be `in` for a plug-in that
// reads each pixel only where it writes it (our own filter) and so may
// filter in place.
struct PixelView {
    int width = 0;
    int height = 0;
    int planes = 0;
    int bytesPerSample = 1;
    std::uint8_t* in = nullptr;
    std::uint8_t* out = nullptr;
};

// What the plug-in did through the callbacks.
struct CallLog {
    std::vector<std::pair<host::int32, host::int32>> progress;  // (done, total)
    int abortCalls = 0;
    int advanceCalls = 0;
    std::vector<std::string> events;  // "progress 0/250", "abort", "advance", in call order
};

// How the host behaves; every field has the ordinary host's default.
struct HostOptions {
    host::int16 imageMode = host::plugInModeRGBColor;
    host::RGBColor foreground = {0, 0, 0};              // host default: black
    host::RGBColor background = {65535, 65535, 65535};  // and white
    host::Rect filterRect = {0, 0, 0, 0};               // empty: the whole image
    host::FilterColor foreColor = {0, 0, 0, 0};         // the colours in the mode's own bytes; many hosts leave them 0
    host::FilterColor backColor = {0, 0, 0, 0};
    int columnBytes = -1;  // in/outColumnBytes the host reports; -1: the bytes of the planes delivered
    int rowPadding = 0;    // extra bytes at the end of each buffer row
    int rowBytes = -1;     // row step the host reports; -1: the row plus rowPadding
    bool withAbort = true;
    bool withProgress = true;
    bool withAdvanceState = true;
    int abortAtCheck = -1;  // answer true at this abort call (0 = first); -1 never
    host::OSErr advanceResult = host::noErr;
    int outputFill = -1;  // byte the output buffer holds before filtering; -1: a copy of the input
    host::HandleProcs* handleProcs = nullptr;
    void* parentWindow = nullptr;  // the HWND in the record's platform data
    bool withPlatformData = true;
    bool callParameters = true;
    host::int16 resultBefore = 0;  // what the result variable holds when a call starts
    // A real host's indicator and cancel check: called from progressProc and
    // abortProc after the call is logged; abortProc answers true when either
    // abortAtCheck or onAbort says so.
    std::function<void(host::int32 done, host::int32 total)> onProgress;
    std::function<bool()> onAbort;
    // Around every filter call the session makes (Call and Run; not the
    // About call): before it with the selector, after it with its result, so
    // a test can watch each call of a run without driving the protocol.
    std::function<void(host::int16 selector)> beforeCall;
    std::function<void(host::int16 selector, host::int16 result)> afterCall;
    // Off: the call log only counts (a long run checks abort millions of times).
    bool logCalls = true;
    // progressProc and abortProc answer at once, with nothing logged, counted
    // or hooked: a benchmark's host, whose callbacks must not show in the
    // figures (the plug-in calls both every 100 pixels).
    bool silentCallbacks = false;

    // The picture's kind: whether its last plane is transparency (-1: it is
    // when there are 2 or 4 planes).
    int transparency = -1;
    // The user's selection, one byte per pixel of the picture (0 outside,
    // 255 inside), or null. With one the record says haveMask and autoMask,
    // maskRect requests are served from it, and while autoMask stays set the
    // host blends each written pixel with the original through it.
    const std::uint8_t* selection = nullptr;
    // Off: the selection only reaches the filter; the front end merges the
    // result with it (GIMP's shadow buffer), so nothing is blended here.
    bool blendSelection = true;
    // supportsAlternateLayouts: wantLayout is honoured when set.
    bool alternateLayouts = false;
    // The most one copied buffer may take (never more than 2 GiB, so every
    // step is a 32-bit number); a request for more is answered memFullErr,
    // as a host out of memory answers.
    std::uint64_t bufferLimit = sizeof(void*) == 8 ? std::uint64_t{2} << 30 : std::uint64_t{1} << 30;
    host::int32 serialNumber = 0;
    host::OSType hostSig = 0x4D465448;  // 'MFTH'
};

// The record's plane description for a picture of `planes` planes, the last
// transparency when `transparency`: the layer, mask and non-layer counts in,
// out and absolute, and the filter case (with a selection or not).
void DescribePlanes(host::FilterRecord* fr, int planes, bool transparency, bool selection);

// One host-side filter session: the record, its buffers and the data slot
// the host keeps for the plug-in between calls and runs.
class Session {
public:
    explicit Session(host::PluginMainProc entry);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Sets up the record for filtering `image` (kept by reference until the
    // run ends) and resets the call log.
    void Prepare(Image* image, const HostOptions& options);
    // The same around pixels that stay where they are (`view`'s buffers
    // must outlive the run); nothing is copied back afterwards.
    void Prepare(const PixelView& view, const HostOptions& options);

    // One call of the entry point with this session's record.
    host::int16 Call(host::int16 selector);
    // The About call with an AboutRecord whose platform data names `parent`
    // (no platform data at all when withPlatformData is false).
    host::int16 CallAbout(void* parent, bool withPlatformData = true);

    // Parameters (if asked), Prepare, Start, Continue while a request is
    // non-empty (however many rounds: a filter that never ends is the front
    // end's to stop, by a timeout), Finish. Each request is served before the
    // Continue that reads it and the output of the one before written back
    // into the picture first. Returns the first error, or noErr; after an
    // error an Image is as it went in.
    host::int16 Run();

    host::FilterRecord& Record() { return *record_; }
    host::intptr& DataSlot() { return dataSlot_; }
    CallLog& Log() { return log_; }
    // What the callbacks answer may change between calls; what goes into
    // the record takes effect at the next Prepare.
    HostOptions& Options() { return options_; }
    // The last copied output buffer as the host delivered it before the
    // plug-in ran, and as the plug-in left it.
    const std::vector<std::uint8_t>& DeliveredOutput() const { return deliveredOutput_; }
    const std::vector<std::uint8_t>& OutputBuffer() const { return outBuffer_; }
    int ContinueCalls() const { return continueCalls_; }
    // Deliveries served by pointing at the pixels where they lie, and by copying.
    int ZeroCopyDeliveries() const { return zeroCopies_; }
    int CopiedDeliveries() const { return copies_; }
    host::BigDocumentStruct& BigDocument() { return bigDocument_; }
    // The suites the record points at (HostSuites.h): what the filter
    // lacked, its own error text, the descriptor it wrote.
    SuiteSet& Suites() { return suites_; }

    // The host's answer to advanceState: writes back the last output, then
    // delivers the requested areas.
    host::OSErr AdvanceState();
    host::Boolean TestAbort();
    void Progress(host::int32 done, host::int32 total);

    // Where a delivered buffer's samples lie: byte steps per row, column and
    // plane, and the bytes it spans.
    struct Steps {
        host::int32 row = 0, column = 0, plane = 0;
        std::size_t bytes = 0;
    };

private:
    // One request as the plug-in made it.
    struct Request {
        host::VRect rect = {0, 0, 0, 0};
        int lo = 0, hi = -1;
        int rate = 1;  // integral sampling step
        host::int16 padding = 0;
        host::int16 layout = 0;
        bool operator==(const Request& o) const;
    };
    struct Requests {
        Request in, out, mask;
        bool operator==(const Requests& o) const { return in == o.in && out == o.out && mask == o.mask; }
    };
    Requests CurrentRequests() const;
    bool RequestsEmpty() const;
    host::OSErr Deliver();
    host::OSErr DeliverIn(const Request& r);
    host::OSErr DeliverOut(const Request& r);
    host::OSErr DeliverMask(const Request& r);
    void Commit();
    void EnsureOwnSource();
    void PrepareRecord(int width, int height, int planes, int bytesPerSample, const HostOptions& options);

    host::PluginMainProc entry_;
    SuiteSet suites_;
    host::FilterRecord* record_;
    host::intptr dataSlot_ = 0;
    host::PlatformData platform_ = {};
    host::BigDocumentStruct bigDocument_ = {};
    Image* image_ = nullptr;
    PixelView view_;
    HostOptions options_;
    CallLog log_;
    // The picture: the source read for input, the destination written.
    int width_ = 0, height_ = 0, planes_ = 0, bps_ = 1;
    const std::uint8_t* source_ = nullptr;
    std::uint8_t* destination_ = nullptr;
    std::vector<std::uint8_t> ownSource_;  // the input kept apart from the destination when they were one
    std::vector<std::uint8_t> inBuffer_, outBuffer_, deliveredOutput_, maskBuffer_;
    Requests delivered_;
    bool haveDelivery_ = false;
    bool outPending_ = false;  // a copied output buffer not yet written back
    Request pendingOut_;
    Steps pendingSteps_;
    int continueCalls_ = 0;
    int zeroCopies_ = 0, copies_ = 0;
};

// The steps of a buffer of w x h pixels and n planes of bps bytes in `layout`
// (a wantLayout value); `rowBytes` >= 0 replaces the traditional row step.
Session::Steps StepsFor(host::int16 layout, int w, int h, int n, int bps, int rowBytes = -1);

const char* ResultName(host::int16 result);

}  // namespace hostkit
