# MF_SANITIZE (address,undefined or thread) builds the whole native tree
# instrumented, GoogleTest included: set here, before any target is made.
# The cross builds are separate projects and never see it.
set(MF_SANITIZE "" CACHE STRING "Sanitizers for the native tree: address,undefined or thread (empty: none)")
if(MF_SANITIZE)
  if(NOT MF_SANITIZE MATCHES "^(address,undefined|address|undefined|thread)$")
    message(FATAL_ERROR "MF_SANITIZE=${MF_SANITIZE}: use address,undefined or thread")
  endif()
  add_compile_options(-fsanitize=${MF_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${MF_SANITIZE})
  # gcc 12's sanitizer instrumentation makes it see uninitialized reads in
  # libstdc++'s <regex> that are not there; the plain build still fails on
  # a real one.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-error=maybe-uninitialized)
  endif()
endif()
