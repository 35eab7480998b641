// A filter that imports mfplanted.dll, to show where the host lets the
// loader look for a plug-in's libraries: beside the plug-in, never in the
// working folder.
#include "hostapi/HostInterface.h"

extern "C" __declspec(dllimport) int PlantedAnswer();

extern "C" __declspec(dllexport) void MF_CDECL PluginMain(host::int16, void*, host::intptr*, host::int16* result)
{
    *result = static_cast<host::int16>(PlantedAnswer() == 42 ? host::noErr : host::filterBadParameters);
}
