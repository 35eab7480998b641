// A stand-in filter plug-in for matteforger's tests. MF_TEST_FILTER says
// what it does at Start, as words separated by commas; fault and hang may
// name a width (fault:13) to pick out one picture of a batch:
//   (unset)          request nothing: the picture comes back as it went in
//   error:N          report result N
//   fault[:W]        write through a null pointer
//   hang[:W]         never return, never look at abortProc
//   wait:FILE        create FILE, then ask abortProc until it says cancel
//                    (at most 60 s) and report userCanceledErr
//   invert           invert every colour sample of the filter rectangle
//                    (8-bit), reading the input and writing the output
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hostapi/HostInterface.h"

using namespace host;

namespace {

void Invert(FilterRecord* fr)
{
    const Rect& r = fr->filterRect;
    const int colours = fr->planes == 2 || fr->planes == 4 ? fr->planes - 1 : fr->planes;
    for (int y = 0; y < r.bottom - r.top; ++y) {
        const auto* in = static_cast<const unsigned char*>(fr->inData) + y * fr->inRowBytes;
        auto* out = static_cast<unsigned char*>(fr->outData) + y * fr->outRowBytes;
        for (int x = 0; x < r.right - r.left; ++x)
            for (int c = 0; c < colours; ++c)
                out[x * fr->outColumnBytes + c] = static_cast<unsigned char>(255 - in[x * fr->inColumnBytes + c]);
    }
}

// The word of `mode` that starts with `name`, or null.
const char* Word(const char* mode, const char* name)
{
    const std::size_t n = std::strlen(name);
    for (const char* p = mode; *p;) {
        if (std::strncmp(p, name, n) == 0 && (p[n] == '\0' || p[n] == ',' || p[n] == ':')) return p + n;
        const char* comma = std::strchr(p, ',');
        if (comma == nullptr) break;
        p = comma + 1;
    }
    return nullptr;
}

// fault, or fault:W when the picture is W pixels wide.
bool Applies(const char* rest, const FilterRecord* fr)
{
    return rest != nullptr && (*rest != ':' || std::atoi(rest + 1) == fr->imageSize.h);
}

}  // namespace

extern "C" __declspec(dllexport) void MF_CDECL PluginMain(int16 selector, void* paramBlock, intptr*, int16* result)
{
    *result = noErr;
    if (selector == filterSelectorAbout) return;
    auto* fr = static_cast<FilterRecord*>(paramBlock);
    const char* mode = std::getenv("MF_TEST_FILTER");
    if (mode == nullptr) mode = "";
    const bool invert = Word(mode, "invert") != nullptr;
    if (selector == filterSelectorStart) {
        fr->inRect = fr->outRect = fr->maskRect = Rect{0, 0, 0, 0};
        if (const char* code = Word(mode, "error")) {
            *result = static_cast<int16>(std::atoi(code + 1));
        } else if (Applies(Word(mode, "fault"), fr)) {
            *static_cast<volatile int*>(nullptr) = 1;
        } else if (Applies(Word(mode, "hang"), fr)) {
            for (;;) Sleep(1000);
        } else if (const char* marker = Word(mode, "wait")) {
            if (FILE* f = std::fopen(marker + 1, "wb")) std::fclose(f);
            for (int i = 0; i < 6000; ++i) {
                if (fr->abortProc()) {
                    *result = userCanceledErr;
                    return;
                }
                Sleep(10);
            }
        } else if (invert) {
            fr->inRect = fr->outRect = fr->filterRect;
            fr->inLoPlane = fr->outLoPlane = 0;
            fr->inHiPlane = fr->outHiPlane = static_cast<int16>(fr->planes - 1);
            *result = fr->advanceState();
        }
    } else if (selector == filterSelectorContinue) {
        if (invert) Invert(fr);
        fr->inRect = fr->outRect = fr->maskRect = Rect{0, 0, 0, 0};
    }
}
