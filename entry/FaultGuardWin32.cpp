#include "entry/FaultGuard.h"

#include <windows.h>

#include <cstdint>

namespace {

// Module state, not a local: the vectored handler is called by Windows with
// nothing of ours, so it can find the resume point, the guarded thread and
// our image only here. One guard serves because hosts call us one call at a
// time on their thread; a call made from inside a callback runs under the
// outer call's guard.
struct Guard {
    void* resume[5];         // __builtin_setjmp buffer
    volatile bool active;
    DWORD thread;
    std::uintptr_t imageStart, imageEnd;
#ifndef _WIN64
    std::uintptr_t sehChain;  // FS:[0] on entry, restored after a fault
#endif
} guard;

[[noreturn]] void Resume() { __builtin_longjmp(guard.resume, 1); }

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
    if (!guard.active || GetCurrentThreadId() != guard.thread) return EXCEPTION_CONTINUE_SEARCH;
    if (!IsRecoverable(info->ExceptionRecord->ExceptionCode)) return EXCEPTION_CONTINUE_SEARCH;
    // Only faults in our own code: the host's code keeps its own handlers.
    const auto at = reinterpret_cast<std::uintptr_t>(info->ExceptionRecord->ExceptionAddress);
    if (at < guard.imageStart || at >= guard.imageEnd) return EXCEPTION_CONTINUE_SEARCH;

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
    guard.imageStart = base;
    guard.imageEnd = base + nt->OptionalHeader.SizeOfImage;
}

}  // namespace

bool RunGuarded(void (*body)(void*), void* context)
{
    if (guard.active) {  // re-entered from inside a call: the outer guard serves
        body(context);
        return true;
    }
    if (guard.imageEnd == 0) FindOwnImage();
    static PVOID handler;
    handler = AddVectoredExceptionHandler(1, OnException);
    if (handler == nullptr) {
        body(context);
        return true;
    }
    guard.thread = GetCurrentThreadId();
#ifndef _WIN64
    __asm__ volatile("movl %%fs:0, %0" : "=r"(guard.sehChain));
#endif
    // Static and volatile: a local written between setjmp and the longjmp
    // back would be indeterminate afterwards.
    static volatile bool completed;
    completed = false;
    if (__builtin_setjmp(guard.resume) == 0) {
        guard.active = true;
        body(context);
        completed = true;
    } else {
#ifndef _WIN64
        // Frames registered below us died with the fault.
        __asm__ volatile("movl %0, %%fs:0" : : "r"(guard.sehChain) : "memory");
#endif
    }
    guard.active = false;
    RemoveVectoredExceptionHandler(handler);
    return completed;
}
