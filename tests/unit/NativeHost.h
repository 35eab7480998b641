// A host for the native protocol tests: one FilterRecord, its data slot and
// the pixel buffers advanceState delivers, calling the portable call the
// entry point runs (HandleCall) directly, with no fault guard in the way.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/HostKind.h"
#include "base/LockedBlock.h"
#include "base/PluginHandle.h"
#include "entry/Call.h"
#include "entry/HandleSuite.h"
#include "tests/common/Requests.h"

namespace native {

using namespace host;

// Sets the module's host kind for one test and puts the old one back.
class ScopedHostKind {
public:
    explicit ScopedHostKind(HostKind kind) : old_(hostKind.load()) { hostKind.store(kind); }
    ~ScopedHostKind() { hostKind.store(old_); }
    ScopedHostKind(const ScopedHostKind&) = delete;
    ScopedHostKind& operator=(const ScopedHostKind&) = delete;

private:
    HostKind old_;
};

class Host {
public:
    // An 8-bit RGB picture with transparency unless told otherwise.
    Host(int width, int height, int planes = 4, int16 mode = plugInModeRGBColor)
        : width_(width), height_(height), planes_(planes)
    {
        picture.resize(static_cast<std::size_t>(width) * height * planes);
        for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i * 37 + 11);
        record.imageMode = mode;
        NewRun();
    }
    // Gives back what the module kept on purpose for the host: the
    // parameter block and the record (or our own handle holding it).
    ~Host()
    {
        if (current == this) current = nullptr;
        DisposePluginHandle(static_cast<PluginHandle*>(record.parameters));
        if (slot == 0) return;
        if (CurrentHostKind() == hostFireworks) SuiteDisposeHandle(nullptr, reinterpret_cast<Handle>(slot));
        else FreeLockedBlock(reinterpret_cast<void*>(slot));
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // A new run under the same slot, with the parameters the host kept.
    void NewRun()
    {
        const Handle parameters = record.parameters;
        const HandleProcs* procs = record.handleProcs;
        const int16 mode = record.imageMode;
        record = FilterRecord{};
        record.parameters = parameters;
        record.handleProcs = const_cast<HandleProcs*>(procs);
        record.imageMode = mode;
        record.abortProc = Abort;
        record.progressProc = Progress;
        record.advanceState = Advance;
        record.planes = static_cast<int16>(planes_);
        record.imageSize = {static_cast<int16>(height_), static_cast<int16>(width_)};
        record.filterRect = {0, 0, static_cast<int16>(height_), static_cast<int16>(width_)};
        record.foreground = {65535, 0, 0};
        record.background = {0, 0, 65535};
        record.supportsPadding = 1;
        events.clear();
        abortCalls = 0;
        continueCalls = 0;
        in.clear();
        out.clear();
        delivered.clear();
    }

    int16 Call(int16 selector)
    {
        int16 result = 0x5555;  // a host leaves anything in its result variable
        current = this;
        CallState state;
        HandleCall(selector, &record, &slot, &result, &state);
        if (selector == filterSelectorContinue) ++continueCalls;
        return result;
    }

    // Parameters, Prepare, Start, Continue while a request stands (at most
    // four times), Finish; the first error, or noErr.
    int16 Run()
    {
        int16 result = noErr;
        for (int16 s : {filterSelectorParameters, filterSelectorPrepare, filterSelectorStart})
            if ((result = Call(s)) != noErr) return result;
        while (continueCalls < 4 && !requests::AllCleared(record))
            if ((result = Call(filterSelectorContinue)) != noErr) break;
        const int16 finish = Call(filterSelectorFinish);
        return result != noErr ? result : finish;
    }

    // The record is laid out as on Windows, so its pointers may sit at
    // addresses a native pointer may not: read them by value.
    Handle Parameters() const { return record.parameters; }
    const void* InData() const { return record.inData; }
    const void* OutData() const { return record.outData; }

    FilterRecord record = {};
    intptr slot = 0;
    std::vector<std::uint8_t> picture, in, out, delivered;
    std::vector<std::string> events;  // "advance", "progress 0/250", "abort", in order
    int abortAt = -1;                 // abortProc answers true from this check on
    int abortCalls = 0;
    int continueCalls = 0;
    OSErr advanceResult = noErr;
    int outputFill = -1;  // what outData holds before the pass; -1: a copy of inData

private:
    static Host* current;

    static Boolean MF_CDECL Abort()
    {
        current->events.push_back("abort");
        return current->abortAt >= 0 && current->abortCalls++ >= current->abortAt;
    }
    static void MF_CDECL Progress(int32 done, int32 total)
    {
        current->events.push_back("progress " + std::to_string(done) + "/" + std::to_string(total));
    }
    static OSErr MF_CDECL Advance()
    {
        current->events.push_back("advance");
        if (current->advanceResult != noErr) return current->advanceResult;
        current->Deliver();
        return noErr;
    }

    // The requested rectangle, all planes, rows back to back.
    void Deliver()
    {
        const Rect r = record.inRect;
        const int w = r.right > r.left ? r.right - r.left : 0, h = r.bottom > r.top ? r.bottom - r.top : 0;
        const std::size_t rowBytes = static_cast<std::size_t>(w) * planes_;
        in.assign(rowBytes * h + 1, 0);
        for (int y = 0; y < h; ++y)
            std::memcpy(&in[y * rowBytes], &picture[(static_cast<std::size_t>(r.top + y) * width_ + r.left) * planes_],
                        rowBytes);
        out = outputFill < 0 ? in : std::vector<std::uint8_t>(in.size(), static_cast<std::uint8_t>(outputFill));
        delivered = out;
        record.inData = w && h ? in.data() : nullptr;
        record.outData = w && h ? out.data() : nullptr;
        record.inRowBytes = record.outRowBytes = static_cast<int32>(rowBytes);
        record.inColumnBytes = record.outColumnBytes = planes_;
    }

    int width_, height_, planes_;
};

inline Host* Host::current = nullptr;

}  // namespace native
