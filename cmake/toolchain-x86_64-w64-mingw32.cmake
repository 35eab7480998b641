# 64-bit Windows: the plug-in's twin for 64-bit hosts (SSE2 is the default).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MF_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)
