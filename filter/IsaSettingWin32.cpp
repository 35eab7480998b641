// MATTEFORGER_ISA=table|sse2|ssse3|avx2 caps the map's instruction set: read
// at every run, so the benchmark and one test process can switch between
// them. Unset or unknown: the processor's set.
#include <windows.h>

#include "filter/MapKernels.h"

namespace {

int IsaFromEnvironment()
{
    char text[16];
    const DWORD length = GetEnvironmentVariableA("MATTEFORGER_ISA", text, sizeof text);
    const int isa = length > 0 && length < sizeof text ? MapIsaByName(text) : -1;
    return isa >= 0 ? isa : mapIsaCount - 1;
}

}  // namespace

// Defined here rather than installed at load: the kernels refer to it, so
// every Windows program that links them links this too.
int (*isaCeilingSetting)() = IsaFromEnvironment;
