#pragma once

#include "base/HostKind.h"

// The kind of host named by an executable's file name (no directory).
// Exact, case-sensitive byte comparison: no locale or case folding.
HostKind IdentifyHost(const char* fileName);

// The file name part of a NUL-terminated path: the text after the last
// backslash, or the whole path when it has none.
const char* FileNameOfPath(const char* path);

// The kind of host whose executable path Windows wrote into `buffer` (of
// `size` characters) with the answer `length`: hostOther when the path could
// not be had, otherwise the kind of its file name. The last character of the
// buffer is made a NUL first, since a cut path may come back without one.
HostKind HostKindOfModulePath(char* buffer, unsigned size, unsigned long length);
