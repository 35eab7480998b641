// A stand-in plug-in file that holds two filters, each with a property list
// and an entry point of its own (and no PluginMain): "Pair Invert" inverts
// every colour sample, "Pair Darken" halves it (8-bit). Each one's About
// box is a message box titled with its name.
#include <windows.h>

#include "hostapi/HostInterface.h"

using namespace host;

namespace {

template <typename Map>
void Filter(int16 selector, FilterRecord* fr, int16* result, const char* name, Map map)
{
    *result = noErr;
    if (selector == filterSelectorAbout) {
        MessageBoxA(nullptr, name, name, MB_OK);
        return;
    }
    if (selector == filterSelectorStart) {
        fr->inRect = fr->outRect = fr->filterRect;
        fr->maskRect = Rect{0, 0, 0, 0};
        fr->inLoPlane = fr->outLoPlane = 0;
        fr->inHiPlane = fr->outHiPlane = static_cast<int16>(fr->planes - 1);
        *result = fr->advanceState();
    } else if (selector == filterSelectorContinue) {
        const Rect& r = fr->filterRect;
        const int colours = fr->planes == 2 || fr->planes == 4 ? fr->planes - 1 : fr->planes;
        for (int y = 0; y < r.bottom - r.top; ++y) {
            const auto* in = static_cast<const unsigned char*>(fr->inData) + y * fr->inRowBytes;
            auto* out = static_cast<unsigned char*>(fr->outData) + y * fr->outRowBytes;
            for (int x = 0; x < r.right - r.left; ++x)
                for (int c = 0; c < colours; ++c) out[x * fr->outColumnBytes + c] = map(in[x * fr->inColumnBytes + c]);
        }
        fr->inRect = fr->outRect = fr->maskRect = Rect{0, 0, 0, 0};
    }
}

}  // namespace

extern "C" __declspec(dllexport) void MF_CDECL InvertMain(int16 selector, void* paramBlock, intptr*, int16* result)
{
    Filter(selector, static_cast<FilterRecord*>(paramBlock), result, "About Pair Invert",
           [](unsigned char v) { return static_cast<unsigned char>(255 - v); });
}

extern "C" __declspec(dllexport) void MF_CDECL DarkenMain(int16 selector, void* paramBlock, intptr*, int16* result)
{
    Filter(selector, static_cast<FilterRecord*>(paramBlock), result, "About Pair Darken",
           [](unsigned char v) { return static_cast<unsigned char>(v / 2); });
}
