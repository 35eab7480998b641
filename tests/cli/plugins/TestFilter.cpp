// A stand-in filter plug-in for matteforger's tests. MF_TEST_FILTER says
// what it does at Start:
//   (unset)          request nothing: the picture comes back as it went in
//   error:N          report result N
//   fault            write through a null pointer
//   hang             never return, never look at abortProc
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

}  // namespace

extern "C" __declspec(dllexport) void MF_CDECL PluginMain(int16 selector, void* paramBlock, intptr*, int16* result)
{
    *result = noErr;
    if (selector == filterSelectorAbout) return;
    auto* fr = static_cast<FilterRecord*>(paramBlock);
    const char* mode = std::getenv("MF_TEST_FILTER");
    if (mode == nullptr) mode = "";
    if (selector == filterSelectorStart) {
        fr->inRect = fr->outRect = fr->maskRect = Rect{0, 0, 0, 0};
        if (std::strncmp(mode, "error:", 6) == 0) {
            *result = static_cast<int16>(std::atoi(mode + 6));
        } else if (std::strcmp(mode, "fault") == 0) {
            *static_cast<volatile int*>(nullptr) = 1;
        } else if (std::strcmp(mode, "hang") == 0) {
            for (;;) Sleep(1000);
        } else if (std::strncmp(mode, "wait:", 5) == 0) {
            if (FILE* f = std::fopen(mode + 5, "wb")) std::fclose(f);
            for (int i = 0; i < 6000; ++i) {
                if (fr->abortProc()) {
                    *result = userCanceledErr;
                    return;
                }
                Sleep(10);
            }
        } else if (std::strcmp(mode, "invert") == 0) {
            fr->inRect = fr->outRect = fr->filterRect;
            fr->inLoPlane = fr->outLoPlane = 0;
            fr->inHiPlane = fr->outHiPlane = static_cast<int16>(fr->planes - 1);
            *result = fr->advanceState();
        }
    } else if (selector == filterSelectorContinue) {
        if (std::strcmp(mode, "invert") == 0) Invert(fr);
        fr->inRect = fr->outRect = fr->maskRect = Rect{0, 0, 0, 0};
    }
}
