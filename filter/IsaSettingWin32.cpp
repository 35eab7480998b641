// MATTEFORGER_ISA=table|sse2|ssse3|avx2 caps the map's instruction set: read
// at every run, so the benchmark and one test process can switch between
// them. Unset or unknown: no cap.
#include <windows.h>

#include "filter/MapKernelsInternal.h"

int IsaCeilingSetting()
{
    char text[16];
    const DWORD length = GetEnvironmentVariableA("MATTEFORGER_ISA", text, sizeof text);
    return length > 0 && length < sizeof text ? MapIsaByName(text) : -1;
}
