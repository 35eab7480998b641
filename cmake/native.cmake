# Native build: unit tests of the portable code, and the Windows cross build.

if(BUILD_TESTING)
  add_subdirectory(tests/unit)
endif()

include(ExternalProject)
set(MF_WIN32_DIR ${CMAKE_BINARY_DIR}/win32)
ExternalProject_Add(win32
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${MF_WIN32_DIR}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchain-i686-w64-mingw32.cmake
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DBUILD_TESTING=${BUILD_TESTING}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD ON)

if(BUILD_TESTING)
  # CTest follows an absolute subdirs() into the cross build's test list.
  file(WRITE ${CMAKE_BINARY_DIR}/include-win32.cmake "subdirs(\"${MF_WIN32_DIR}\")\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/include-win32.cmake)
endif()
