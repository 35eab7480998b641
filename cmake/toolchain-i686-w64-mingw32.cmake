# 32-bit Windows: the plug-in itself.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MF_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)
# True doubles (SSE2, not x87), and a realigned stack on entry because hosts
# may call us with only 4-byte alignment.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
