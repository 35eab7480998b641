#include "hostkit/PluginWin32.h"

#include <string>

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
    // A planted library in the working folder must never load. The plug-in
    // is resolved from its own folder and the system's (which needs its full
    // path); every later load of the process looks in the application's, the
    // system's and the plug-in's folders, and not in the working folder.
    std::wstring wide(MAX_PATH, L'\0');
    const int n = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), MAX_PATH);
    std::wstring full(32768, L'\0');
    wchar_t* name = nullptr;
    const DWORD length =
        n > 0 ? GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), &name) : 0;
    if (length > 0 && length < full.size()) {
        SetDllDirectoryW(L"");
        SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
        if (name != nullptr && name > full.data()) {
            const std::wstring own(full.data(), name - 1);
            AddDllDirectory(own.empty() ? L"\\" : own.c_str());
        }
        module_ =
            LoadLibraryExW(full.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    }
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

HWND OwnerWindow()
{
    static thread_local HWND window = nullptr;
    if (window != nullptr) return window;
    static const wchar_t className[] = L"MatteforgerHostOwner";
    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = className;
    RegisterClassW(&wc);  // fails harmlessly when another thread registered it
    window = CreateWindowExW(WS_EX_TOOLWINDOW, className, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance,
                             nullptr);
    return window;
}

}  // namespace hostkit
