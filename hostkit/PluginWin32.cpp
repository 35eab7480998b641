#include "hostkit/PluginWin32.h"

using namespace host;

namespace hostkit {

Plugin::~Plugin()
{
    if (module_ != nullptr) FreeLibrary(module_);
}

bool Plugin::Load(const std::string& path, const char* entryName, std::string* error)
{
    problem_ = LoadProblem::none;
    // The host reports a failed load itself: no loader message boxes.
    const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    module_ = LoadLibraryA(path.c_str());
    const DWORD code = GetLastError();
    SetErrorMode(oldMode);
    if (module_ == nullptr) {
        const DWORD attributes = GetFileAttributesA(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            problem_ = LoadProblem::notFound;
            if (error) *error = "cannot find " + path;
        } else {
            problem_ = LoadProblem::notModule;
            if (error) *error = "cannot load " + path + " (error " + std::to_string(code) + ")";
        }
        return false;
    }
    entry_ = reinterpret_cast<PluginMainProc>(reinterpret_cast<void*>(GetProcAddress(module_, entryName)));
    if (entry_ == nullptr) {
        problem_ = LoadProblem::noEntryPoint;
        if (error) *error = path + " has no entry point " + entryName;
        FreeLibrary(module_);
        module_ = nullptr;
        return false;
    }
    return true;
}

}  // namespace hostkit
