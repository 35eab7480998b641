# Cross build for 32-bit Windows with mingw-w64; test programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MF_TRIPLE i686-w64-mingw32)
# The -posix compilers: the win32 thread model's libstdc++ has no std::mutex,
# which GoogleTest needs.
set(CMAKE_C_COMPILER ${MF_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MF_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MF_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${MF_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run)
# True doubles (SSE2, not x87), and a realigned stack on entry because hosts
# may call us with only 4-byte alignment.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
