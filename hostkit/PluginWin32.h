// A plug-in file loaded the way a host loads it, and its entry point found
// by name. Windows only; the session (HostKit.h) runs the entry point.
#pragma once

#include <windows.h>

#include <string>

#include "hostapi/HostInterface.h"

namespace hostkit {

// Why a plug-in file could not be used.
enum class LoadProblem { none, notFound, notModule, noEntryPoint };

// A plug-in module and its entry point.
class Plugin {
public:
    Plugin() = default;
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;
    ~Plugin();

    // Loads the file and finds the entry point by name; false with a reason.
    // The loader looks for the plug-in's own libraries beside it and in the
    // system folders only, never in the working folder (nor does any later
    // load of the process).
    bool Load(const std::string& path, const char* entryName, std::string* error);
    bool Loaded() const { return entry_ != nullptr; }
    HMODULE Module() const { return module_; }
    host::PluginMainProc Entry() const { return entry_; }
    LoadProblem Problem() const { return problem_; }

private:
    LoadProblem problem_ = LoadProblem::none;
    HMODULE module_ = nullptr;
    host::PluginMainProc entry_ = nullptr;
};

// A hidden top-level window of this thread, the owner a host gives a
// plug-in's dialogs in the record's platform data; null if none can be made.
// It lives as long as the thread.
HWND OwnerWindow();

}  // namespace hostkit
