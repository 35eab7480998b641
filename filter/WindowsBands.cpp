// Bands on threads of the Windows API (no runtime with a pool of its own):
// the host's thread and threads made for this map share the bands, and the
// map returns only after every one of those threads has ended, so no thread
// outlives a run. When a thread cannot be made (a full 32-bit address space,
// say) the threads there are, or the host's alone, map the rest: the same
// rows, the same result.
//
// MATTEFORGER_THREADS=n caps the threads, MATTEFORGER_ISA=table|sse2|ssse3|avx2
// the instruction set: read at every run, for the benchmark and the tests.
#include "filter/WindowsBands.h"

#include <cstdlib>

#include "filter/MapBands.h"
#include "filter/MapKernels.h"

namespace {
// Through the import at every call, so a benchmark can count the threads.
HANDLE WINAPI MakeThread(LPSECURITY_ATTRIBUTES security, SIZE_T stack, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                         DWORD flags, LPDWORD id)
{
    return CreateThread(security, stack, start, parameter, flags, id);
}
}  // namespace

HANDLE(WINAPI* createBandThread)(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD,
                                 LPDWORD) = MakeThread;
bool (*guardBandThread)(void (*body)(void*), void* context) = nullptr;

namespace {

const int mostThreads = 32;
const SIZE_T bandStack = 64 * 1024;  // a band needs little; keep address space free
const LONG assumedStartup = 2000;    // microseconds: what a thread takes to start under Wine

bool ReadSetting(const char* name, char* text, DWORD size)
{
    const DWORD length = GetEnvironmentVariableA(name, text, size);
    return length > 0 && length < size;
}

int Threads()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    int threads = static_cast<int>(info.dwNumberOfProcessors);
    char text[16];
    if (ReadSetting("MATTEFORGER_THREADS", text, sizeof text)) {
        const int wanted = std::atoi(text);
        if (wanted >= 1 && wanted < threads) threads = wanted;
    }
    return threads < 1 ? 1 : (threads > mostThreads ? mostThreads : threads);
}

int IsaCeiling()
{
    char text[16];
    const int isa = ReadSetting("MATTEFORGER_ISA", text, sizeof text) ? MapIsaByName(text) : -1;
    return isa >= 0 ? isa : mapIsaCount - 1;
}

// Bands are handed out in order to whichever thread asks next. Before each
// band a thread may make one more worker, so the workers come in a tree
// rather than one after another from the host's thread (making a thread
// takes about half a millisecond under Wine, and they can be made at once),
// and only while there is enough work left to repay a thread's start.
struct Bands;
struct Worker {
    Bands* bands;
    volatile LONG band;  // the band it is mapping, -1 none
    volatile LONG faulted;
    LONG madeAt;         // microseconds into the map when it was asked for
};

struct Bands {
    BandWork work;
    void* context;
    LONG count;
    LONG workers;            // most threads to make besides the host's
    volatile LONG next;      // the next band to map
    volatile LONG claimed;   // tickets to make a thread, taken
    volatile LONG settled;   // tickets that made a thread, failed, or were too late
    volatile LONG closing;   // the host's thread is done: make no more
    volatile LONG failed;    // a thread could not be made: make no more
    volatile LONG startup;   // microseconds the slowest worker took to start
    LARGE_INTEGER frequency, start;
    HANDLE threads[mostThreads];
    Worker worker[mostThreads + 1];  // the last is the host's thread
};

DWORD WINAPI MapOnWorker(LPVOID parameter);

LONG Microseconds(const Bands* b)
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<LONG>((now.QuadPart - b->start.QuadPart) * 1000000 / b->frequency.QuadPart);
}

// A thread is worth making while the work left per thread is well over
// what the slowest worker so far took to start (before any has started, a
// guess on the slow side: a late thread only delays the end); `bandTime` is
// the asking thread's last band, 0 before it has mapped one.
void MaybeMakeWorker(Bands* b, LONG bandTime)
{
    if (bandTime == 0 || b->failed || b->closing || b->next + 2 >= b->count || b->claimed >= b->workers) return;
    const long long left = b->count - b->next;
    const long long threads = 1 + b->claimed;
    const long long startup = b->startup > 0 ? b->startup : assumedStartup;
    if (left * bandTime < threads * 2 * startup) return;
    const LONG ticket = InterlockedIncrement(&b->claimed);
    if (ticket <= b->workers && !b->closing && !b->failed) {
        Worker* w = &b->worker[ticket - 1];
        w->bands = b;
        w->band = -1;
        w->madeAt = Microseconds(b);
        HANDLE h = createBandThread(nullptr, bandStack, MapOnWorker, w, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        b->threads[ticket - 1] = h;
        if (h == nullptr) InterlockedExchange(&b->failed, 1);
    }
    InterlockedIncrement(&b->settled);
}

bool MapNextBand(Bands* b, volatile LONG* current, LONG* bandTime)
{
    MaybeMakeWorker(b, *bandTime);
    const LONG band = InterlockedIncrement(&b->next) - 1;
    if (band >= b->count) return false;
    *current = band;
    const LONG t0 = Microseconds(b);
    b->work(b->context, static_cast<int>(band), static_cast<int>(b->count));
    *bandTime = Microseconds(b) - t0 + 1;
    *current = -1;
    return true;
}

void MapBandsOf(void* parameter)
{
    Worker* w = static_cast<Worker*>(parameter);
    LONG bandTime = 0;
    while (MapNextBand(w->bands, &w->band, &bandTime)) {
    }
}

void MapGuarded(Worker* w)
{
    if (guardBandThread == nullptr) MapBandsOf(w);
    else if (!guardBandThread(MapBandsOf, w)) w->faulted = 1;
}

DWORD WINAPI MapOnWorker(LPVOID parameter)
{
    Worker* w = static_cast<Worker*>(parameter);
    const LONG startup = Microseconds(w->bands) - w->madeAt;
    for (LONG seen = w->bands->startup; startup > seen;) {
        const LONG was = InterlockedCompareExchange(&w->bands->startup, startup, seen);
        if (was == seen) break;
        seen = was;
    }
    MapGuarded(w);
    return 0;
}

void RunBandsOnThreads(int bands, BandWork work, void* context)
{
    // On this thread's stack: it returns only after every worker has ended
    // (its own bands are guarded, so not even a fault leaves early).
    Bands sharedBands = {};
    Bands* shared = &sharedBands;
    const int threadLimit = Threads();
    shared->work = work;
    shared->context = context;
    shared->count = bands;
    shared->workers = (threadLimit < bands ? threadLimit : bands) - 1;
    QueryPerformanceFrequency(&shared->frequency);
    QueryPerformanceCounter(&shared->start);
    // The host's thread maps bands too, and whatever happens in them it
    // goes on to wait for the others.
    Worker& host = shared->worker[mostThreads];
    host.bands = shared;
    host.band = -1;
    MapGuarded(&host);
    // Every ticket settled, then every thread made has ended.
    InterlockedExchange(&shared->closing, 1);
    while (shared->settled != shared->claimed) SwitchToThread();
    HANDLE made[mostThreads];
    int count = 0;
    const LONG tickets = shared->claimed < shared->workers ? shared->claimed : shared->workers;
    for (LONG t = 0; t < tickets; ++t)
        if (shared->threads[t] != nullptr) made[count++] = shared->threads[t];
    if (count > 0) WaitForMultipleObjects(static_cast<DWORD>(count), made, TRUE, INFINITE);
    for (int t = 0; t < count; ++t) CloseHandle(made[t]);
    // A band whose thread met a fault is mapped again here, where the same
    // fault ends the host's call as it would without threads.
    int faulted[mostThreads + 1];
    int faults = 0;
    if (host.faulted && host.band >= 0) faulted[faults++] = static_cast<int>(host.band);
    for (LONG t = 0; t < tickets; ++t) {
        const Worker& w = shared->worker[t];
        if (shared->threads[t] != nullptr && w.faulted && w.band >= 0) faulted[faults++] = static_cast<int>(w.band);
    }
    for (int f = 0; f < faults; ++f) work(context, faulted[f], bands);
}

const MapPlatform windowsPlatform = {Threads, IsaCeiling, RunBandsOnThreads};

}  // namespace

const MapPlatform* WindowsMapPlatform() { return &windowsPlatform; }

namespace {

// In place before the first host call: set while the module loads.
struct Install {
    Install() { mapPlatform = &windowsPlatform; }
} install;

}  // namespace
