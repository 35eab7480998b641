// What every fuzz target shares: a failed check prints why and aborts, so
// libFuzzer keeps the input. MF_FUZZ_TARGET names the target (fuzz/CMakeLists.txt).
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

[[noreturn]] __attribute__((format(printf, 1, 2))) inline void Fail(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::fputs(MF_FUZZ_TARGET ": ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
    std::abort();
}
