# Fuzz targets: libFuzzer needs clang, the rest of the native build uses
# gcc, so they are a small build of their own (fuzz/) driven from here.
# The test suite replays each target's committed seeds once, a fixed
# regression check; `./dev fuzz [seconds]` searches and grows the seeds.

include(${PROJECT_SOURCE_DIR}/fuzz/targets.cmake)
list(JOIN MF_FUZZ_TARGETS "\n" targets)
file(WRITE ${CMAKE_BINARY_DIR}/fuzz-targets.txt "${targets}\n")

find_program(MF_CLANGXX NAMES clang++ clang++-14)
if(NOT MF_CLANGXX)
  if("$ENV{CI}" STREQUAL "true")
    message(FATAL_ERROR "clang++ not found: the fuzz targets need clang and libclang-rt-14-dev")
  endif()
  message(WARNING "clang++ not found: the fuzz tests will fail until clang and libclang-rt-14-dev are installed")
  if(BUILD_TESTING)
    foreach(t ${MF_FUZZ_TARGETS})
      add_test(NAME native.fuzz.${t} COMMAND sh -c "echo 'clang++ not found: ${t}Fuzz was not built' >&2; exit 1")
      set_tests_properties(native.fuzz.${t} PROPERTIES LABELS "native;fuzz")
    endforeach()
  endif()
  return()
endif()

ExternalProject_Add(fuzz
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/fuzz
  BINARY_DIR ${CMAKE_BINARY_DIR}/fuzz
  CMAKE_ARGS
    -DCMAKE_CXX_COMPILER=${MF_CLANGXX}
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD ON)

if(BUILD_TESTING)
  foreach(t ${MF_FUZZ_TARGETS})
    set(artifacts ${CMAKE_BINARY_DIR}/fuzz/artifacts/${t}/)
    file(MAKE_DIRECTORY ${artifacts})
    # -runs=0: every seed once, no search.
    add_test(NAME native.fuzz.${t}
      COMMAND ${CMAKE_BINARY_DIR}/fuzz/${t}Fuzz -runs=0 -timeout=10 -rss_limit_mb=2048
        -artifact_prefix=${artifacts} ${PROJECT_SOURCE_DIR}/fuzz/corpus/${t})
    set_tests_properties(native.fuzz.${t} PROPERTIES LABELS "native;fuzz" TIMEOUT 120
      ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  endforeach()
endif()
