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
        : width(w), height(h), planes(p), bytesPerSample(bps),
          samples(static_cast<std::size_t>(w) * h * p * bps)
    {
    }
    std::size_t RowBytes() const { return static_cast<std::size_t>(width) * planes * bytesPerSample; }
    unsigned Sample(int x, int y, int plane) const;
    void SetSample(int x, int y, int plane, unsigned value);
};

// Pixels kept elsewhere, for example in memory shared with another
// process: the plug-in reads `in` and writes `out` where they lie, with no
// copy either way. Rows of width * planes samples, no padding; `out` may be
// `in` for a plug-in that filters in place.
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
    host::RGBColor foreground = {0, 0, 0};       // host default: black
    host::RGBColor background = {65535, 65535, 65535};  // and white
    host::Rect filterRect = {0, 0, 0, 0};        // empty: the whole image
    host::FilterColor foreColor = {0, 0, 0, 0};  // the colours in the mode's own bytes; many hosts leave them 0
    host::FilterColor backColor = {0, 0, 0, 0};
    int columnBytes = -1;    // in/outColumnBytes the host reports; -1: the bytes of the planes delivered
    int rowPadding = 0;                          // extra bytes at the end of each buffer row
    int rowBytes = -1;                           // row step the host reports; -1: the row plus rowPadding
    bool withAbort = true;
    bool withProgress = true;
    bool withAdvanceState = true;
    int abortAtCheck = -1;   // answer true at this abort call (0 = first); -1 never
    host::OSErr advanceResult = host::noErr;
    int outputFill = -1;     // byte the output buffer holds before filtering; -1: a copy of the input
    host::HandleProcs* handleProcs = nullptr;
    void* parentWindow = nullptr;                // the HWND in the record's platform data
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
};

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
    // non-empty (at most maxContinues), Finish. Delivered output is copied
    // into the image. Returns the first error, or noErr.
    host::int16 Run(int maxContinues = 16);

    host::FilterRecord& Record() { return *record_; }
    host::intptr& DataSlot() { return dataSlot_; }
    CallLog& Log() { return log_; }
    // What the callbacks answer may change between calls; what goes into
    // the record takes effect at the next Prepare.
    HostOptions& Options() { return options_; }
    // The output buffer as the host delivered it before the plug-in ran.
    const std::vector<std::uint8_t>& DeliveredOutput() const { return deliveredOutput_; }
    const std::vector<std::uint8_t>& OutputBuffer() const { return outBuffer_; }
    int ContinueCalls() const { return continueCalls_; }
    // The suites the record points at (HostSuites.h): what the filter
    // lacked, its own error text, the descriptor it wrote.
    SuiteSet& Suites() { return suites_; }

    // The host's answer to advanceState: delivers the requested areas.
    host::OSErr AdvanceState();
    host::Boolean TestAbort();
    void Progress(host::int32 done, host::int32 total);

private:
    void Deliver();
    void DeliverView();
    void TakeBackOutput();
    void PrepareRecord(int width, int height, int planes, int bytesPerSample, const HostOptions& options);

    host::PluginMainProc entry_;
    SuiteSet suites_;
    host::FilterRecord* record_;
    host::intptr dataSlot_ = 0;
    host::PlatformData platform_ = {};
    Image* image_ = nullptr;
    PixelView view_;
    HostOptions options_;
    CallLog log_;
    std::vector<std::uint8_t> inBuffer_, outBuffer_, deliveredOutput_;
    host::Rect delivered_ = {0, 0, 0, 0};
    bool haveDelivery_ = false;
    int continueCalls_ = 0;
};

const char* ResultName(host::int16 result);

}  // namespace hostkit
