// Which instruction sets the kernels may use: what the processor offers,
// and the ceiling the Windows edge reads.
#include "filter/MapKernelsInternal.h"

#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

const char* const isaNames[mapIsaCount] = {"table", "sse2", "ssse3", "avx2"};

#if defined(__i386__) || defined(__x86_64__)
int FindProcessorIsa()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return mapIsaTable;
    if ((d & bit_SSE2) == 0) return mapIsaTable;
    int isa = mapIsaSse2;
    if ((c & bit_SSSE3) == 0) return isa;
    isa = mapIsaSsse3;
    // AVX2 needs the system to save the upper halves of the registers too.
    if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return isa;
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    if ((lo & 6) != 6) return isa;
    if (__get_cpuid_max(0, nullptr) < 7) return isa;
    __cpuid_count(7, 0, a, b, c, d);
    if ((b & bit_AVX2) == 0) return isa;
    return mapIsaAvx2;
}
#else
int FindProcessorIsa() { return mapIsaTable; }
#endif

}  // namespace

const char* MapIsaName(int isa) { return isa >= 0 && isa < mapIsaCount ? isaNames[isa] : "?"; }

int MapIsaByName(const char* name)
{
    for (int i = 0; i < mapIsaCount; ++i)
        if (name != nullptr && std::strcmp(name, isaNames[i]) == 0) return i;
    return -1;
}

int ProcessorMapIsa()
{
    // Racing first callers both find the same answer.
    static volatile int found = -1;
    if (found < 0) found = FindProcessorIsa();
    return found;
}

int MapIsaCeiling()
{
    const int asked = IsaCeilingSetting();
    return asked >= 0 && asked < mapIsaCount ? asked : mapIsaCount - 1;
}
