// A host handle suite that records every call, for the native tests of
// global state in host handles. Its handles move their data at every first
// lock, as a host that compacts its heap may: a module that kept the old
// address would read poison.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hostapi/HostInterface.h"

namespace native {

using namespace host;

struct HostHandle {
    char* data;
    int32 size;
    int locks;
};

class RecordingSuite {
public:
    RecordingSuite()
    {
        procs.handleProcsVersion = 1;
        procs.numHandleProcs = 8;
        procs.newProc = New;
        procs.disposeProc = Dispose;
        procs.getSizeProc = GetSize;
        procs.setSizeProc = SetSize;
        procs.lockProc = Lock;
        procs.unlockProc = Unlock;
        current = this;
    }
    ~RecordingSuite()
    {
        if (current == this) current = nullptr;
    }
    RecordingSuite(const RecordingSuite&) = delete;
    RecordingSuite& operator=(const RecordingSuite&) = delete;

    int Calls() const { return static_cast<int>(events.size()); }
    int Count(const std::string& kind) const
    {
        int n = 0;
        for (const std::string& e : events)
            if (e.rfind(kind, 0) == 0) ++n;
        return n;
    }
    std::string Name(Handle h) const
    {
        for (std::size_t i = 0; i < made.size(); ++i)
            if (made[i].get() == h) return "#" + std::to_string(i);
        return "?";
    }
    // The events since `from`, and a mark to take the next ones from.
    std::vector<std::string> Since(std::size_t from) const
    {
        return std::vector<std::string>(events.begin() + static_cast<std::ptrdiff_t>(from), events.end());
    }

    HandleProcs procs = {};
    std::vector<std::string>* alsoLog = nullptr;  // a host's event log to interleave with
    bool failNew = false;
    bool failLock = false;
    std::vector<std::string> events;  // "new 24", "lock #0 1", "unlock #0", "dispose #0", ...
    std::vector<std::unique_ptr<HostHandle>> made;
    std::vector<std::unique_ptr<char[]>> blocks;  // current and moved-away data, kept so stale use shows

private:
    static RecordingSuite* current;

    static void Log(const std::string& event)
    {
        current->events.push_back(event);
        if (current->alsoLog != nullptr) current->alsoLog->push_back(event);
    }

    static Handle MF_CDECL New(int32 size)
    {
        Log("new " + std::to_string(size));
        if (current->failNew || size < 0) return nullptr;
        auto block = std::make_unique<char[]>(size > 0 ? size : 1);
        std::memset(block.get(), 0x5A, size > 0 ? size : 1);  // a host need not zero its handles
        current->made.push_back(std::make_unique<HostHandle>(HostHandle{block.get(), size, 0}));
        current->blocks.push_back(std::move(block));
        return current->made.back().get();
    }
    static void MF_CDECL Dispose(Handle h) { Log("dispose " + current->Name(h)); }
    static int32 MF_CDECL GetSize(Handle h)
    {
        Log("getSize " + current->Name(h));
        return static_cast<HostHandle*>(h)->size;
    }
    static OSErr MF_CDECL SetSize(Handle h, int32)
    {
        Log("setSize " + current->Name(h));
        return memFullErr;
    }
    static Ptr MF_CDECL Lock(Handle h, Boolean moveHigh)
    {
        Log("lock " + current->Name(h) + " " + std::to_string(moveHigh));
        if (current->failLock) return nullptr;
        auto* hh = static_cast<HostHandle*>(h);
        if (hh->locks++ == 0) {
            auto moved = std::make_unique<char[]>(hh->size > 0 ? hh->size : 1);
            std::memcpy(moved.get(), hh->data, hh->size);
            std::memset(hh->data, 0xDD, hh->size);
            hh->data = moved.get();
            current->blocks.push_back(std::move(moved));
        }
        return hh->data;
    }
    static void MF_CDECL Unlock(Handle h)
    {
        Log("unlock " + current->Name(h));
        --static_cast<HostHandle*>(h)->locks;
    }
};

inline RecordingSuite* RecordingSuite::current = nullptr;

}  // namespace native
