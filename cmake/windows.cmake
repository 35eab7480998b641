# Cross build: the plug-in DLL, the test host library and the Wine tests.

enable_language(RC)
set(MF_STATIC_LINK -static -static-libgcc -static-libstdc++)
# Where the test programs and the benchmark find the built plug-in, as a
# Windows path (Wine maps the Unix root to Z:).
set(MF_PLUGIN_PATH "Z:${CMAKE_BINARY_DIR}/Matteforger.8bf")

# Small: unused sections dropped, symbols stripped.
# No C++ exceptions in the plug-in: nothing can unwind into the host, and the
# unwinder stays out of the DLL.
foreach(t mfshell ${MF_FLOOR_LIBRARIES})
  target_compile_options(${t} PRIVATE -ffunction-sections -fdata-sections -fno-exceptions -fno-rtti)
endforeach()
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(MF_ARCH win64)
  set(MF_CODE_PROPERTY 8664)
  set(MF_DLLMAIN_EXPORT "DLLMain")
else()
  set(MF_ARCH win32)
  set(MF_CODE_PROPERTY wx86)
  set(MF_DLLMAIN_EXPORT "DLLMain = DLLMain@12")
endif()
math(EXPR MF_BITS "${CMAKE_SIZEOF_VOID_P} * 8")
set(MF_TEST_PREFIX "wine${MF_BITS}.")
configure_file(entry/Matteforger.def.in ${CMAKE_BINARY_DIR}/Matteforger.def @ONLY)

add_library(Matteforger SHARED ${CMAKE_BINARY_DIR}/Matteforger.def)
target_link_libraries(Matteforger PRIVATE mfshell)
target_link_options(Matteforger PRIVATE ${MF_STATIC_LINK} -s -Wl,--gc-sections)
set_target_properties(Matteforger PROPERTIES PREFIX "" SUFFIX ".8bf"
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_subdirectory(resources)

add_subdirectory(worker)
add_subdirectory(tools)
if(BUILD_TESTING)
  add_subdirectory(tests/wine)
  add_subdirectory(tests/cli/plugins)
endif()
