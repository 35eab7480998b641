// libvips's one error buffer, shared by every thread of the process, and the
// lock that keeps each picture's words apart in it.
//
// All our work with the library holds the lock shared and never clears the
// buffer; it is cleared only by a thread holding the lock alone. So a
// picture read while the buffer stayed empty is clean, and one that failed,
// or was read while anything (its own decoder or another picture's) left
// words there, is read again holding the lock alone, after a clear: what the
// buffer then holds is that picture's own, whatever else runs. Failures are
// rare, so a batch pays for them only when they happen.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "command/Options.h"

namespace matteforger {

// Starts libvips once per process, on first need: --help, --version and a
// refused command line start nothing. False with the library's words when
// it cannot start. Thread-safe.
bool StartImageLibrary(std::string* error = nullptr);
// Ends the library if it was started.
void EndImageLibrary();

// The library's answers for reading the arguments (command/Options.h),
// starting it when they are first asked.
SaverChecks LibrarySaverChecks();

// The lock. Taking it the first time also turns the library's operation
// cache off (see ImageLibrary.cpp).
std::shared_mutex& LibraryLock();

// The loaders pictures may be read with: PNG, JPEG, WebP, TIFF, HEIF/AVIF,
// GIF and JPEG XL, by libvips class. Every other loader is blocked by
// RestrictLoaders, which the lock's first taking calls.
const std::vector<std::string>& AllowedLoaders();
void RestrictLoaders();

// Whether the buffer is empty, leaving it as it is (the library's copy
// function would clear it).
bool LibraryQuiet();

// The library's last error, tidied, and the error buffer cleared. Call it
// only holding the library alone.
std::string VipsError();

// The library to this thread alone for the holder's life: the lock held
// exclusively and the buffer cleared when it is taken and when it is let go,
// so what the buffer holds in between is the holder's own.
class LibraryAlone {
public:
    LibraryAlone();
    ~LibraryAlone();
    LibraryAlone(const LibraryAlone&) = delete;
    LibraryAlone& operator=(const LibraryAlone&) = delete;

private:
    std::unique_lock<std::shared_mutex> lock_;
};

}  // namespace matteforger
