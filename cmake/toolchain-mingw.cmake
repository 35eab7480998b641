# Shared by the toolchain files: cross build for Windows with the mingw-w64
# triple MF_TRIPLE; test programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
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
