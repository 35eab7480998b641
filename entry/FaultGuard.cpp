#include "entry/FaultGuard.h"

#include <windows.h>

#include <cstdint>

#include "filter/WindowsBands.h"

namespace {

// Module state, not a local: the vectored handler is called by Windows with
// nothing of ours, so it can find the resume point, the guarded thread and
// our image only here. One host call at a time, on the host's thread, and
// the threads of its final map: one guard per thread inside our code; a call
// made from inside a callback runs under the outer call's guard.
struct Guard {
    void* resume[5];         // __builtin_setjmp buffer
    volatile bool active;
    volatile LONG thread;    // the thread it guards; 0: free
    LONG depth;              // 1 outermost; the deepest of a thread's guards serves
    PVOID handler;
    volatile bool completed;
#ifndef _WIN64
    std::uintptr_t sehChain;  // FS:[0] on entry, restored after a fault
#endif
};
const int mostGuards = 40;  // the host's thread and every band thread
Guard guards[mostGuards];
std::uintptr_t imageStart, imageEnd;

Guard* GuardOfThisThread()
{
    const LONG self = static_cast<LONG>(GetCurrentThreadId());
    Guard* inner = nullptr;
    for (Guard& g : guards)
        if (g.thread == self && (inner == nullptr || g.depth > inner->depth)) inner = &g;
    return inner;
}

[[noreturn]] void Resume() { __builtin_longjmp(GuardOfThisThread()->resume, 1); }

bool IsRecoverable(DWORD code)
{
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION:
        case EXCEPTION_IN_PAGE_ERROR:
        case EXCEPTION_ILLEGAL_INSTRUCTION:
        case EXCEPTION_PRIV_INSTRUCTION:
        case EXCEPTION_INT_DIVIDE_BY_ZERO:
        case EXCEPTION_INT_OVERFLOW:
        case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
        case EXCEPTION_DATATYPE_MISALIGNMENT:
            return true;
        default:
            return false;  // stack overflow and the rest are not ours to swallow
    }
}

LONG CALLBACK OnException(EXCEPTION_POINTERS* info)
{
    const Guard* guard = GuardOfThisThread();
    if (guard == nullptr || !guard->active) return EXCEPTION_CONTINUE_SEARCH;
    if (!IsRecoverable(info->ExceptionRecord->ExceptionCode)) return EXCEPTION_CONTINUE_SEARCH;
    // Only faults in our own code: the host's code keeps its own handlers.
    const auto at = reinterpret_cast<std::uintptr_t>(info->ExceptionRecord->ExceptionAddress);
    if (at < imageStart || at >= imageEnd) return EXCEPTION_CONTINUE_SEARCH;

    // Continue in Resume on a fresh frame below the faulting one.
    CONTEXT* c = info->ContextRecord;
#ifdef _WIN64
    c->Rsp = ((c->Rsp - 512) & ~static_cast<DWORD64>(15)) - 8;
    c->Rip = reinterpret_cast<DWORD64>(&Resume);
#else
    c->Esp = ((c->Esp - 512) & ~static_cast<DWORD>(15)) - 4;
    c->Eip = reinterpret_cast<DWORD>(&Resume);
#endif
    return EXCEPTION_CONTINUE_EXECUTION;
}

void FindOwnImage()
{
    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&FindOwnImage), &self);
    if (self == nullptr) return;
    const auto base = reinterpret_cast<std::uintptr_t>(self);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    imageStart = base;
    imageEnd = base + nt->OptionalHeader.SizeOfImage;
}

bool Guarded(void (*body)(void*), void* context, bool nested)
{
    const Guard* outer = GuardOfThisThread();
    if (outer != nullptr && !nested) {  // re-entered from inside a call: the outer guard serves
        body(context);
        return true;
    }
    if (imageEnd == 0) FindOwnImage();
    Guard* guard = nullptr;
    const LONG self = static_cast<LONG>(GetCurrentThreadId());
    for (Guard& g : guards)
        if (InterlockedCompareExchange(&g.thread, self, 0) == 0) {
            guard = &g;
            guard->depth = outer != nullptr ? outer->depth + 1 : 1;
            break;
        }
    PVOID handler = guard != nullptr ? AddVectoredExceptionHandler(1, OnException) : nullptr;
    if (handler == nullptr) {  // unguarded rather than not at all
        if (guard != nullptr) {
            guard->depth = 0;
            InterlockedExchange(&guard->thread, 0);
        }
        body(context);
        return true;
    }
#ifndef _WIN64
    __asm__ volatile("movl %%fs:0, %0" : "=r"(guard->sehChain));
#endif
    guard->handler = handler;
    guard->completed = false;
    if (__builtin_setjmp(guard->resume) == 0) {
        guard->active = true;
        body(context);
        guard->completed = true;
    }
    // Found again: after a fault only the frame is restored, not registers
    // (state between setjmp and the longjmp back lives in the guard).
    guard = GuardOfThisThread();
#ifndef _WIN64
    // Frames registered below us died with a fault.
    if (!guard->completed) __asm__ volatile("movl %0, %%fs:0" : : "r"(guard->sehChain) : "memory");
#endif
    guard->active = false;
    RemoveVectoredExceptionHandler(guard->handler);
    const bool completed = guard->completed;
    guard->depth = 0;
    InterlockedExchange(&guard->thread, 0);
    return completed;
}

// The final map's threads, and the host's thread while they run, are
// guarded on their own: a fault in a band must not leave the other threads
// running on a frame that is gone.
bool GuardBand(void (*body)(void*), void* context) { return Guarded(body, context, true); }

struct InstallBandGuard {
    InstallBandGuard() { guardBandThread = GuardBand; }
} installBandGuard;

}  // namespace

bool RunGuarded(void (*body)(void*), void* context) { return Guarded(body, context, false); }
