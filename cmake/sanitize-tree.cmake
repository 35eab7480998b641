# A sanitized twin of the Linux side, made by cmake/sanitize.cmake: the
# client, the command and their tests built with MF_SANITIZE, over the
# Windows side of the build in MF_WINDOWS_FROM. That side is linked in
# where this build's own would be, so every path the command and the tests
# use holds here as there.
foreach(name win32 win64)
  file(CREATE_LINK ${MF_WINDOWS_FROM}/${name} ${CMAKE_BINARY_DIR}/${name} SYMBOLIC)
  add_custom_target(${name})  # built by the other build already
endforeach()
# Each architecture's folder, not lib/matteforger whole: the command's run
# (matteforger-run.so) is built there too, sanitized, and must not land in
# the other build's tree.
if(IS_SYMLINK ${CMAKE_BINARY_DIR}/lib/matteforger)
  file(REMOVE ${CMAKE_BINARY_DIR}/lib/matteforger)
endif()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/lib/matteforger)
foreach(name win32 win64)
  file(CREATE_LINK ${MF_WINDOWS_FROM}/lib/matteforger/${name} ${CMAKE_BINARY_DIR}/lib/matteforger/${name} SYMBOLIC)
endforeach()

# The products, the host kit aside (the top level adds it): only the
# targets the other build asks for are built.
foreach(product ${MF_PRODUCTS})
  if(NOT product STREQUAL "hostkit")
    add_subdirectory(${product})
  endif()
endforeach()
if(BUILD_TESTING)
  foreach(dir ${MF_SANITIZE_TEST_DIRS})
    add_subdirectory(${dir})
  endforeach()
endif()
