// Conversion benchmark: loads the built plug-in, drives one filter run per
// repetition through a host kit session over a large image where it lies,
// with callbacks that answer at once, and sets the time of the Continue call
// (the whole conversion) against a memcpy of the same image bytes in the
// same process.
//
//   bench [--literal] [--repeat N] [--only NAME] [--isa NAME] [plugin]
//
// --isa sets MATTEFORGER_ISA, which the plug-in reads at every run; the
// instruction set printed is worked out by the same portable functions the
// plug-in uses.
//
// Memory: the plug-in's imports of the C heap (malloc, calloc, realloc,
// free) and of GlobalAlloc/GlobalFree are redirected to counting wrappers,
// so "peak extra" is the most bytes the plug-in held from those during the
// Continue call beyond what it held before it, and "kept" what it still
// holds after the call. As a cross-check the process's working set
// (GetProcessMemoryInfo WorkingSetSize; Wine leaves PrivateUsage flat) is
// sampled at the last cancel check of an extra, untimed run and compared
// with the value just before the call; that run also says where the time
// goes (before the first check, between the first and last, after).
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "filter/MapKernelsInternal.h"
#include "tests/common/LiteralConversion.h"
#include "tests/common/PeView.h"
#include "tests/common/ReferenceMask.h"
#include "hostkit/HostKit.h"
#include "hostkit/PluginWin32.h"

using namespace host;

namespace {

// ---- Counting the plug-in's heap --------------------------------------------

struct HeapCount {
    long long live = 0;
    long long peak = 0;
    void Add(std::size_t n)
    {
        live += static_cast<long long>(n);
        peak = std::max(peak, live);
    }
    void Remove(std::size_t n) { live -= static_cast<long long>(n); }
} heapCount;

void*(__cdecl* realMalloc)(std::size_t) = nullptr;
void*(__cdecl* realCalloc)(std::size_t, std::size_t) = nullptr;
void*(__cdecl* realRealloc)(void*, std::size_t) = nullptr;
void(__cdecl* realFree)(void*) = nullptr;
HGLOBAL(WINAPI* realGlobalAlloc)(UINT, SIZE_T) = nullptr;
HGLOBAL(WINAPI* realGlobalFree)(HGLOBAL) = nullptr;

void* __cdecl CountedMalloc(std::size_t n)
{
    void* p = realMalloc(n);
    if (p != nullptr) heapCount.Add(_msize(p));
    return p;
}
void* __cdecl CountedCalloc(std::size_t n, std::size_t size)
{
    void* p = realCalloc(n, size);
    if (p != nullptr) heapCount.Add(_msize(p));
    return p;
}
void* __cdecl CountedRealloc(void* old, std::size_t n)
{
    const std::size_t before = old != nullptr ? _msize(old) : 0;
    void* p = realRealloc(old, n);
    if (p != nullptr || n == 0) heapCount.Remove(before);
    if (p != nullptr) heapCount.Add(_msize(p));
    return p;
}
void __cdecl CountedFree(void* p)
{
    if (p != nullptr) heapCount.Remove(_msize(p));
    realFree(p);
}
HGLOBAL WINAPI CountedGlobalAlloc(UINT flags, SIZE_T n)
{
    HGLOBAL h = realGlobalAlloc(flags, n);
    if (h != nullptr) heapCount.Add(GlobalSize(h));
    return h;
}
HGLOBAL WINAPI CountedGlobalFree(HGLOBAL h)
{
    if (h != nullptr) heapCount.Remove(GlobalSize(h));
    return realGlobalFree(h);
}

// Points one import of `module` at `hook`; the old target goes to *original.
bool RedirectImport(HMODULE module, const char* dll, const char* name, void* hook, void** original)
{
    const pe::View view(module);
    for (const IMAGE_IMPORT_DESCRIPTOR* imp : view.Imports()) {
        if (_stricmp(view.ImportName(imp), dll) != 0) continue;
        const DWORD namesAt = imp->OriginalFirstThunk ? imp->OriginalFirstThunk : imp->FirstThunk;
        auto* names = view.At<const IMAGE_THUNK_DATA>(namesAt);
        auto* slots = view.At<IMAGE_THUNK_DATA>(imp->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* byName = view.At<const IMAGE_IMPORT_BY_NAME>(static_cast<DWORD>(names->u1.AddressOfData));
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), name) != 0) continue;
            DWORD old = 0;
            if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old)) return false;
            *original = reinterpret_cast<void*>(slots->u1.Function);
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(hook);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
            return true;
        }
    }
    return false;
}

template <typename F>
bool Redirect(HMODULE module, const char* dll, const char* name, F hook, F* original)
{
    void* old = nullptr;
    if (!RedirectImport(module, dll, name, reinterpret_cast<void*>(hook), &old)) return false;
    *original = reinterpret_cast<F>(old);
    return true;
}

// Every heap import the plug-in has must be counted, or the figure is not
// worth printing.
bool CountPluginHeap(HMODULE module)
{
    struct Import {
        const char* dll;
        const char* name;
        bool ok;
    } imports[] = {
        {"msvcrt.dll", "malloc", Redirect(module, "msvcrt.dll", "malloc", CountedMalloc, &realMalloc)},
        {"msvcrt.dll", "calloc", Redirect(module, "msvcrt.dll", "calloc", CountedCalloc, &realCalloc)},
        {"msvcrt.dll", "realloc", Redirect(module, "msvcrt.dll", "realloc", CountedRealloc, &realRealloc)},
        {"msvcrt.dll", "free", Redirect(module, "msvcrt.dll", "free", CountedFree, &realFree)},
        {"KERNEL32.dll", "GlobalAlloc", Redirect(module, "KERNEL32.dll", "GlobalAlloc", CountedGlobalAlloc, &realGlobalAlloc)},
        {"KERNEL32.dll", "GlobalFree", Redirect(module, "KERNEL32.dll", "GlobalFree", CountedGlobalFree, &realGlobalFree)},
    };
    bool all = true;
    for (const Import& i : imports)
        if (!i.ok) {
            std::fprintf(stderr, "bench: cannot redirect %s!%s\n", i.dll, i.name);
            all = false;
        }
    return all;
}

long long WorkingSetBytes()
{
    PROCESS_MEMORY_COUNTERS_EX pmc = {};
    pmc.cb = sizeof pmc;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc), sizeof pmc))
        return -1;
    return static_cast<long long>(pmc.WorkingSetSize);
}

// ---- Host callbacks ------------------------------------------------------------

// The timed runs answer every callback at once (the session's silent
// callbacks). The sampling run reads the working set at the last check,
// when everything the pass holds is in use.
bool sampleWorkingSet = false;
long long workingSetAtLastCheck = -1;
double firstCheckAt = 0, lastCheckAt = 0;
double Now();

void OnProgress(int32 done, int32 total)
{
    if (done == 0) firstCheckAt = Now();
    if (total - done <= 100) {
        workingSetAtLastCheck = WorkingSetBytes();
        lastCheckAt = Now();
    }
}

double Now()
{
    static LARGE_INTEGER frequency = {};
    if (frequency.QuadPart == 0) QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// ---- Cases ---------------------------------------------------------------------

struct Case {
    const char* name;
    int16 mode;
    int planes;
    int width, height;
};

const Case cases[] = {
    {"rgb8+alpha", plugInModeRGBColor, 4, 4096, 4096},
    {"rgb16+alpha", plugInModeRGB48, 4, 4096, 4096},
    {"gray8+alpha", plugInModeGrayScale, 2, 4096, 4096},
    {"gray16+alpha", plugInModeGray16, 2, 4096, 4096},
    {"rgb8+alpha-100MP", plugInModeRGBColor, 4, 10000, 10000},
};

// Every case runs with each pair: the speed must not depend on the colours.
// Colours from 8-bit swatches (x 257) give tables that are lines at both
// depths; the last pair's 16-bit components make 16-bit tables that are not
// (gray takes the red component).
struct ColourPair {
    const char* name;
    RGBColor fore, back;
};
const ColourPair colourPairs[] = {
    {"black-white", {0, 0, 0}, {65535, 65535, 65535}},
    {"red-blue", {65535, 0, 0}, {0, 0, 65535}},
    {"3a7f1c-d04090", {0x3a3a, 0x7f7f, 0x1c1c}, {0xd0d0, 0x4040, 0x9090}},
    {"16-bit mix", {12000, 65535, 3000}, {40000, 1000, 65535}},
};
// The pair being run.
RGBColor foreground, background;

// The host's picture and the output buffer it hands the plug-in beside it.
struct Image {
    hostkit::Image in, out;
    bool Make(const Case& c)
    {
        const int bps = reference::IsSixteenBit(c.mode) ? 2 : 1;
        try {
            in = hostkit::Image(c.width, c.height, c.planes, bps);
            out = hostkit::Image(c.width, c.height, c.planes, bps);
        } catch (const std::bad_alloc&) {
            return false;
        }
        const unsigned full = bps == 1 ? 255 : 32768;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                for (int l = 0; l < c.planes; ++l)
                    in.SetSample(x, y, l,
                                 l == c.planes - 1 ? (x * 37u + y * 11u) % (full + 1) : (x * 13u + y + l * 7u) % full);
        return true;
    }
    int Bps() const { return in.bytesPerSample; }
    std::size_t Bytes() const { return in.samples.size(); }
    hostkit::PixelView View()
    {
        hostkit::PixelView view;
        view.width = in.width;
        view.height = in.height;
        view.planes = in.planes;
        view.bytesPerSample = in.bytesPerSample;
        view.in = in.samples.data();
        view.out = out.samples.data();
        return view;
    }
};

// Compares a spread of pixels with the reference arithmetic.
int Mismatches(const Case& c, const Image& im)
{
    const reference::Colour f = {foreground.red, foreground.green, foreground.blue};
    const reference::Colour b = {background.red, background.green, background.blue};
    int bad = 0;
    unsigned pixel[8];
    const long long total = static_cast<long long>(c.width) * c.height;
    for (long long i = 0; i < total; i += 997) {
        const int x = static_cast<int>(i % c.width), y = static_cast<int>(i / c.width);
        for (int l = 0; l < c.planes; ++l) pixel[l] = im.in.Sample(x, y, l);
        for (int l = 0; l < c.planes; ++l)
            if (im.out.Sample(x, y, l) !=
                reference::ExpectedSample(c.mode, c.planes, l, pixel, 0, f, b, false))
                ++bad;
    }
    return bad;
}

struct Figures {
    int16 result = noErr;
    double passSeconds = 1e30;
    long long peakExtra = 0, kept = 0, workingSetDelta = -1;
    double beforeChecks = 0, betweenChecks = 0, afterChecks = 0;
};

hostkit::HostOptions OptionsFor(const Case& c)
{
    hostkit::HostOptions options;
    options.imageMode = c.mode;
    options.foreground = foreground;
    options.background = background;
    options.logCalls = false;
    if (sampleWorkingSet) options.onProgress = OnProgress;
    else options.silentCallbacks = true;
    return options;
}

// One filter run through the session; the Continue call is measured.
Figures RunPlugin(hostkit::Session& session, const Case& c, Image& im)
{
    Figures f;
    session.Prepare(im.View(), OptionsFor(c));
    const int16 selectors[] = {filterSelectorParameters, filterSelectorPrepare, filterSelectorStart};
    for (int16 s : selectors)
        if ((f.result = session.Call(s)) != noErr) return f;
    const long long before = heapCount.live;
    const long long workingSetBefore = WorkingSetBytes();
    heapCount.peak = before;
    workingSetAtLastCheck = -1;
    const double t0 = Now();
    f.result = session.Call(filterSelectorContinue);
    const double t1 = Now();
    f.passSeconds = t1 - t0;
    if (sampleWorkingSet) {
        f.beforeChecks = firstCheckAt - t0;
        f.betweenChecks = lastCheckAt - firstCheckAt;
        f.afterChecks = t1 - lastCheckAt;
    }
    f.peakExtra = heapCount.peak - before;
    f.kept = heapCount.live - before;
    if (workingSetAtLastCheck >= 0 && workingSetBefore >= 0) f.workingSetDelta = workingSetAtLastCheck - workingSetBefore;
    session.Call(filterSelectorFinish);
    return f;
}

// The plane-by-plane kernel as a plug-in of its own: Start asks for every
// plane of the filter rectangle, Continue converts it.
void MF_CDECL LiteralEntry(int16 selector, void* paramBlock, intptr*, int16* result)
{
    auto* fr = static_cast<FilterRecord*>(paramBlock);
    *result = noErr;
    if (selector == filterSelectorStart) {
        fr->inRect = fr->outRect = fr->filterRect;
        fr->inLoPlane = fr->outLoPlane = 0;
        fr->inHiPlane = fr->outHiPlane = static_cast<int16>(fr->planes - 1);
        *result = fr->advanceState();
    } else if (selector == filterSelectorContinue) {
        const Rect rect = fr->filterRect;
        *result = literal::ConvertTransparencyToMask(ConversionJobFromRecord(*fr, rect, hostOther, true));
        fr->inRect = fr->outRect = {0, 0, 0, 0};
    }
}

Figures RunLiteral(const Case& c, Image& im)
{
    hostkit::Session session(LiteralEntry);
    sampleWorkingSet = true;
    Figures f = RunPlugin(session, c, im);
    sampleWorkingSet = false;
    f.peakExtra = -1;
    return f;
}

double MemcpySeconds(Image& im, int repeat)
{
    double best = 1e30;
    for (int r = 0; r < repeat; ++r) {
        const double t0 = Now();
        std::memcpy(im.out.samples.data(), im.in.samples.data(), im.Bytes());
        best = std::min(best, Now() - t0);
    }
    return best;
}

// The kernel the plug-in's chooser lands on for this case: the same table
// (from the reference arithmetic), the same choice; "line" marks a kernel
// that computes a fitted line instead of looking up, "blend" one that
// blends as the table did.
std::string CaseKernel(const Case& c, int bps)
{
    if (c.planes != 2 && c.planes != 4) return MapIsaName(mapIsaTable);
    const reference::Colour f = {foreground.red, foreground.green, foreground.blue};
    const reference::Colour b = {background.red, background.green, background.blue};
    const int values = bps == 1 ? 256 : 65536, pixelBytes = c.planes * bps;
    std::vector<unsigned char> table(static_cast<std::size_t>(values) * pixelBytes);
    unsigned pixel[4] = {0, 0, 0, 0};
    for (int a = 0; a < values; ++a) {
        pixel[c.planes - 1] = static_cast<unsigned>(a);
        for (int l = 0; l < c.planes; ++l) {
            const unsigned v = reference::ExpectedSample(c.mode, c.planes, l, pixel, 0, f, b, false);
            unsigned char* at = table.data() + static_cast<std::size_t>(a) * pixelBytes + l * bps;
            at[0] = static_cast<unsigned char>(v);
            if (bps == 2) at[1] = static_cast<unsigned char>(v >> 8);
        }
    }
    const double fore[3] = {foreground.red / 65535.0, foreground.green / 65535.0, foreground.blue / 65535.0};
    const double back[3] = {background.red / 65535.0, background.green / 65535.0, background.blue / 65535.0};
    const ChosenMap chosen = ChooseOpacityMap(table.data(), bps, pixelBytes, MapIsaCeiling(), false, fore, back);
    const char* form = chosen.fitted == nullptr ? "" : (bps == 2 && !chosen.fit.line ? "-blend" : "-line");
    return std::string(MapIsaName(chosen.isa)) + form;
}

std::string Mib(long long bytes)
{
    char text[64];
    if (bytes < 0) return "n/a";
    std::snprintf(text, sizeof text, "%lld (%.1f MiB)", bytes, bytes / 1048576.0);
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string path = MF_PLUGIN_PATH;
    bool withLiteral = false;
    int repeat = 5;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--literal") withLiteral = true;
        else if (a == "--repeat" && i + 1 < argc) repeat = std::max(1, std::atoi(argv[++i]));
        else if (a == "--only" && i + 1 < argc) only = argv[++i];
        else if (a == "--isa" && i + 1 < argc) SetEnvironmentVariableA("MATTEFORGER_ISA", argv[++i]);
        else path = a;
    }

    hostkit::Plugin plugin;
    std::string error;
    if (!plugin.Load(path, "PluginMain", &error)) {
        std::fprintf(stderr, "bench: %s\n", error.c_str());
        return 1;
    }
    if (!CountPluginHeap(plugin.Module())) return 1;

    std::printf("Matteforger conversion benchmark: %s\n", path.c_str());
    std::printf("best of %d runs per case; host callbacks that answer at once; memcpy of the same image bytes into the output buffer\n",
                repeat);
    std::printf("processor's instruction set %s, ceiling %s (MATTEFORGER_ISA)\n\n", MapIsaName(ProcessorMapIsa()),
                MapIsaName(MapIsaCeiling()));
    std::printf("%-18s %-14s %-11s %-10s %9s %9s %10s %6s  %-24s %-24s %-24s %s\n", "case", "colours", "size", "isa",
                "MP/s", "pass ms", "memcpy ms", "ratio", "peak extra bytes", "one output copy", "working set delta",
                "kept");

    // One session for every run, as a host keeps the plug-in's data slot.
    hostkit::Session session(plugin.Entry());
    int failures = 0;
    std::vector<std::string> worst;
    for (const Case& c : cases) {
        if (!only.empty() && only != c.name) continue;
        char size[32];
        std::snprintf(size, sizeof size, "%dx%d", c.width, c.height);
        Image im;
        if (!im.Make(c)) {
            std::printf("%-18s %-14s %-11s host buffers do not fit in this process\n", c.name, "", size);
            ++failures;
            continue;
        }
        const int runs = c.width * c.height > 50000000 ? std::min(repeat, 2) : repeat;
        double worstRatio = 0;
        const char* worstPair = "";
        for (const ColourPair& pair : colourPairs) {
            foreground = pair.fore;
            background = pair.back;
            // The copy is timed again for every pair, so that each ratio
            // compares runs made moments apart.
            const double copySeconds = MemcpySeconds(im, runs);
            Figures best;
            for (int r = 0; r < runs; ++r) {
                const Figures f = RunPlugin(session, c, im);
                if (f.result != noErr) {
                    best = f;
                    break;
                }
                const long long peak = std::max(best.peakExtra, f.peakExtra);
                const long long kept = std::max(best.kept, f.kept);
                if (f.passSeconds < best.passSeconds) best = f;
                best.peakExtra = peak;
                best.kept = kept;
            }
            // An untimed run for the process counter.
            if (best.result == noErr) {
                sampleWorkingSet = true;
                const Figures sampled = RunPlugin(session, c, im);
                sampleWorkingSet = false;
                best.workingSetDelta = sampled.workingSetDelta;
                std::printf("  %-16s untimed run: %.2f ms to the first check, %.2f ms from first to last check, %.2f ms after\n",
                            "", sampled.beforeChecks * 1e3, sampled.betweenChecks * 1e3, sampled.afterChecks * 1e3);
            }
            const int bad = best.result == noErr ? Mismatches(c, im) : 0;
            const long long pixels = static_cast<long long>(c.width) * c.height;
            const long long copyBytes = pixels * std::min(c.planes, 8) * im.Bps();
            if (best.result != noErr) {
                std::printf("%-18s %-14s %-11s failed: %s\n", c.name, pair.name, size, hostkit::ResultName(best.result));
                ++failures;
            } else {
                const double ratio = best.passSeconds / copySeconds;
                if (ratio > worstRatio) {
                    worstRatio = ratio;
                    worstPair = pair.name;
                }
                std::printf("%-18s %-14s %-11s %-10s %9.1f %9.2f %10.2f %6.2f  %-24s %-24s %-24s %lld%s\n", c.name,
                            pair.name, size, CaseKernel(c, im.Bps()).c_str(), pixels / best.passSeconds / 1e6,
                            best.passSeconds * 1e3, copySeconds * 1e3, ratio, Mib(best.peakExtra).c_str(),
                            Mib(copyBytes).c_str(), Mib(best.workingSetDelta).c_str(), best.kept,
                            bad ? "  OUTPUT MISMATCH" : "");
                if (bad || best.kept != 0) ++failures;
            }

            if (withLiteral) {
                const Figures f = RunLiteral(c, im);
                if (f.result != noErr)
                    std::printf("  literal kernel    failed: %s\n", hostkit::ResultName(f.result));
                else
                    std::printf("  literal kernel    %9.1f %9.2f %10.2f %6.2f  %-24s %-24s %-24s\n",
                                pixels / f.passSeconds / 1e6, f.passSeconds * 1e3, copySeconds * 1e3,
                                f.passSeconds / copySeconds, "", "", Mib(f.workingSetDelta).c_str());
            }
            std::fflush(stdout);
        }
        char line[160];
        std::snprintf(line, sizeof line, "%-18s %-11s worst ratio %.2f (%s)", c.name, size, worstRatio, worstPair);
        worst.push_back(line);
    }
    std::printf("\nworst of the colour pairs, pass against memcpy:\n");
    for (const std::string& line : worst) std::printf("%s\n", line.c_str());
    return failures == 0 ? 0 : 1;
}
