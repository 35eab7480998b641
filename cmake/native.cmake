# Native build: unit tests of the portable code, and the Windows cross build.

# The build tree is laid out as an install prefix (client/InstallLayout.h):
# build/bin/matteforger, and the Windows side in build/lib/matteforger/.
set(MF_STAGED_WINDOWS ${CMAKE_BINARY_DIR}/lib/matteforger)
# What is installed without a component of its own is the command's
# (cmake/debian.cmake: one Debian package per component).
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME command)

# A sanitized twin of another build's Linux side is only that.
if(MF_WINDOWS_FROM)
  include(cmake/sanitize-tree.cmake)
  return()
endif()

if(BUILD_TESTING)
  add_subdirectory(tests/unit)
endif()
add_subdirectory(worker)
add_subdirectory(client)
add_subdirectory(command)
add_subdirectory(gimp)
if(BUILD_TESTING)
  add_subdirectory(tests/client)
  add_subdirectory(tests/command)
  add_subdirectory(tests/cli)
  # The GIMP tests need a GIMP plug-in (gimp/CMakeLists.txt: MF_GIMP_API).
  if(TARGET matteforger_gimp)
    add_subdirectory(tests/gimp)
  endif()
  option(MF_CHROOT_TEST "test the other Debian release's build in a chroot (tests/chroot)" ON)
  if(MF_CHROOT_TEST)
    add_subdirectory(tests/chroot)
  endif()
endif()

include(ExternalProject)
# The same sources for both kinds of Windows host: win32 (i686) is the
# plug-in; win64 (x86-64) is its 64-bit twin for 64-bit hosts.
set(MF_WINDOWS_BUILDS win32 i686 win64 x86_64)
set(MF_INCLUDES "")
while(MF_WINDOWS_BUILDS)
  list(POP_FRONT MF_WINDOWS_BUILDS name arch)
  ExternalProject_Add(${name}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/${name}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchain-${arch}-w64-mingw32.cmake
      -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
      -DBUILD_TESTING=${BUILD_TESTING}
    BUILD_ALWAYS ON
    # Staged where an install puts them, so the command in the build tree
    # finds its worker the same way as an installed one.
    INSTALL_COMMAND ${CMAKE_COMMAND} -E make_directory ${MF_STAGED_WINDOWS}/${name}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_BINARY_DIR}/${name}/mfworker.exe
        ${CMAKE_BINARY_DIR}/${name}/Matteforger.8bf ${MF_STAGED_WINDOWS}/${name}
    USES_TERMINAL_BUILD ON)
  string(APPEND MF_INCLUDES "subdirs(\"${CMAKE_BINARY_DIR}/${name}\")\n")
  install(FILES ${MF_STAGED_WINDOWS}/${name}/mfworker.exe ${MF_STAGED_WINDOWS}/${name}/Matteforger.8bf
    DESTINATION lib/matteforger/${name})
endwhile()

if(BUILD_TESTING)
  # CTest follows an absolute subdirs() into each cross build's test list.
  file(WRITE ${CMAKE_BINARY_DIR}/include-windows.cmake "${MF_INCLUDES}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/include-windows.cmake)
endif()

include(cmake/fuzz.cmake)
# The Linux side again, sanitized; not from a tree that is sanitized already.
if(BUILD_TESTING AND NOT MF_SANITIZE)
  include(cmake/sanitize.cmake)
endif()

# The download: one zip named with the version, both builds, the install
# text and checksums (./dev package). The test makes one the same way in a
# scratch folder and checks every entry of it.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(MF_PACKAGE_ARGS --name ${PROJECT_NAME} --version ${PROJECT_VERSION} --description ${PROJECT_DESCRIPTION}
  --win32 ${CMAKE_BINARY_DIR}/win32/${PROJECT_NAME}.8bf --win64 ${CMAKE_BINARY_DIR}/win64/${PROJECT_NAME}.8bf)
add_custom_target(package_zip
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/package/package.py make ${MF_PACKAGE_ARGS} --out ${CMAKE_BINARY_DIR}
  DEPENDS win32 win64 VERBATIM)
if(BUILD_TESTING)
  add_test(NAME native.package COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/package/package.py check
    ${MF_PACKAGE_ARGS} --out ${CMAKE_BINARY_DIR}/package-test)
  set_tests_properties(native.package PROPERTIES LABELS native)
  # The floors hold, read from the code; the probe shows the check names an
  # upward include in a header and in a source file.
  add_test(NAME native.floors.includes COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/check-floors.py
    --root ${PROJECT_SOURCE_DIR} --floors ${MF_FLOORS} --products ${MF_PRODUCTS})
  add_test(NAME native.floors.probe COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/floors/probe.py
    ${PROJECT_SOURCE_DIR}/tools/check-floors.py)
  set_tests_properties(native.floors.includes native.floors.probe PROPERTIES LABELS native)
  # The lines a change touches follow .clang-format (tools/check-format.py
  # says against which base); the probe shows it fails on a bad touched
  # line and passes on old ones left alone.
  add_test(NAME native.format.changedLines COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/check-format.py
    ${PROJECT_SOURCE_DIR})
  add_test(NAME native.format.probe COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/check-format-probe.py
    ${PROJECT_SOURCE_DIR}/tools/check-format.py ${PROJECT_SOURCE_DIR}/.clang-format)
  set_tests_properties(native.format.changedLines native.format.probe PROPERTIES LABELS native)
endif()

# The documents an install carries beside the command: the README with the
# pages and pictures it links to, laid out as in the source tree so that its
# links hold.
set(MF_DOCS ${PROJECT_SOURCE_DIR}/README.md)
if(EXISTS ${PROJECT_SOURCE_DIR}/LICENSE)
  list(APPEND MF_DOCS ${PROJECT_SOURCE_DIR}/LICENSE)
endif()
install(FILES ${MF_DOCS} DESTINATION share/doc/matteforger)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION share/doc/matteforger/docs)

include(cmake/debian.cmake)
