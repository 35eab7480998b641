// The plug-in as the native tests host it: an entry point that makes the
// portable call the export makes (HandleCall), with no fault guard in the
// way, and a host kit session around it with the picture the tests share.
#pragma once

#include <string>
#include <vector>

#include "base/HostKind.h"
#include "hostkit/HostKit.h"

namespace native {

// Stands in for the loaded DLL's PluginMain.
void MF_CDECL PluginEntry(host::int16 selector, void* paramBlock, host::intptr* dataSlot, host::int16* result);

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

// One host of the plug-in: a session over PluginEntry and an 8-bit RGB
// picture with transparency, red on blue. The host leaves junk in the
// result variable, so every answer is the plug-in's own. At the end it gives
// back what the module kept on purpose for the host: the parameter block
// and the record (or our own handle holding it). It offers no handle suite
// of its own: a test that wants one brings it (RecordingSuite.h).
class Host {
public:
    Host(int width, int height);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // A new run under the same slot, with the parameters the host kept and
    // the options as they stand.
    void NewRun() { session.Prepare(&picture, options); }
    host::int16 Call(host::int16 selector) { return session.Call(selector); }
    // Parameters, Prepare, Start, Continue while a request stands, Finish;
    // the first error, or noErr.
    host::int16 Run() { return session.Run(); }

    host::FilterRecord& Record() { return session.Record(); }
    host::intptr& Slot() { return session.DataSlot(); }
    std::vector<std::string>& Events() { return session.Log().events; }
    // What the callbacks answer; takes effect at once.
    hostkit::HostOptions& Answers() { return session.Options(); }
    const std::vector<std::uint8_t>& Out() const { return session.OutputBuffer(); }
    const std::vector<std::uint8_t>& Delivered() const { return session.DeliveredOutput(); }

    // The record is laid out as on Windows, so its pointers may sit at
    // addresses a native pointer may not: read them by value.
    host::Handle Parameters() { return Record().parameters; }
    const void* InData() { return Record().inData; }
    const void* OutData() { return Record().outData; }

    hostkit::Image picture;
    hostkit::HostOptions options;
    hostkit::Session session{PluginEntry};
};

}  // namespace native
