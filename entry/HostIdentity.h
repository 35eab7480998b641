#pragma once

#include "entry/Globals.h"

// The kind of host named by an executable's file name (no directory).
// Exact, case-sensitive byte comparison: no locale or case folding.
HostKind IdentifyHost(const char* fileName);

// The file name part of a NUL-terminated path: the text after the last
// backslash, or the whole path when it has none.
const char* FileNameOfPath(const char* path);
