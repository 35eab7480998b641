// A stand-in filter plug-in for the command-line host's tests: it writes
// every call it gets to the file MF_FAKE_LOG, and at Start reports the
// result MF_FAKE_RESULT (when set) or requests nothing, leaving the
// picture as it was.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "hostapi/HostInterface.h"

using namespace host;

namespace {

void Note(const char* text)
{
    const char* path = std::getenv("MF_FAKE_LOG");
    if (path == nullptr) return;
    if (FILE* f = std::fopen(path, "ab")) {
        std::fprintf(f, "%s\n", text);
        std::fclose(f);
    }
}

}  // namespace

extern "C" __declspec(dllexport) void MF_CDECL PluginMain(int16 selector, void* paramBlock, intptr*, int16* result)
{
    char line[128];
    if (selector == filterSelectorAbout) {
        const auto* about = static_cast<const AboutRecord*>(paramBlock);
        std::snprintf(line, sizeof line, "about platformData=%s", about->platformData ? "yes" : "no");
        Note(line);
        *result = noErr;
        return;
    }
    auto* fr = static_cast<FilterRecord*>(paramBlock);
    std::snprintf(line, sizeof line, "selector %d", selector);
    Note(line);
    *result = noErr;
    if (selector == filterSelectorStart) {
        if (const char* code = std::getenv("MF_FAKE_RESULT")) *result = static_cast<int16>(std::atoi(code));
        fr->inRect = fr->outRect = fr->maskRect = Rect{0, 0, 0, 0};
    }
}
