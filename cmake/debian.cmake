# The Debian package: CPack's DEB generator over the install() rules, with
# the library dependencies found by dpkg-shlibdeps and Wine named by hand
# (the workers run under it; nothing links it). ./dev package makes
# build/matteforger_<version>_amd64.deb beside the zip.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME matteforger)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Matteforger developers")
set(CPACK_PACKAGE_CONTACT "Matteforger developers <matteforger@users.noreply.github.com>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The 64-bit loader runs the default plug-in; 32-bit plug-ins need wine32.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "wine64, wine")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "wine32")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gimp")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turn a picture's transparency into a mask")
# The synopsis, then the extended description (CPack indents its lines).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "matteforger runs the Matteforger filter plug-in (a Windows .8bf filter for
hosts of the Photoshop-compatible plug-in interface) on pictures from the
command line: every pixel becomes a mix of a foreground and a background
colour weighted by its opacity, and the result is fully opaque. It reads
and writes what libvips does (PNG, TIFF, WebP, JPEG, HEIF, ...), gray or
RGB, 8 or 16 bits, one picture, a batch or a pipe, and runs the plug-in
(or another 32- or 64-bit one) in a worker under Wine.")
# The install rules need nothing built by this point: ./dev builds first,
# and the package test must not rebuild the tree it tests.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# A native package's own documents: the changelog and the copyright, made
# here from the version and the project's licence.
set(MF_DEB_DOCS ${CMAKE_BINARY_DIR}/debian)
file(MAKE_DIRECTORY ${MF_DEB_DOCS})
file(WRITE ${MF_DEB_DOCS}/changelog
  "matteforger (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
  "  * Release ${PROJECT_VERSION}.\n\n"
  " -- ${CPACK_PACKAGE_CONTACT}  Thu, 01 Jan 2026 00:00:00 +0000\n")
set(MF_DEB_COPYRIGHT "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: matteforger\n\nFiles: *\nCopyright: ${MF_COPYRIGHT}\n")
if(EXISTS ${PROJECT_SOURCE_DIR}/LICENSE)
  file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE licence_lines)
  list(GET licence_lines 0 licence_name)
  string(REGEX REPLACE " License$" "" licence_name "${licence_name}")
  string(APPEND MF_DEB_COPYRIGHT "License: ${licence_name}\n")
  list(REMOVE_AT licence_lines 0)
  # The text starts at its first line that says something.
  list(GET licence_lines 0 first)
  while(licence_lines AND first STREQUAL "")
    list(REMOVE_AT licence_lines 0)
    list(GET licence_lines 0 first)
  endwhile()
  foreach(line IN LISTS licence_lines)
    if(line STREQUAL "")
      string(APPEND MF_DEB_COPYRIGHT " .\n")
    else()
      string(APPEND MF_DEB_COPYRIGHT " ${line}\n")
    endif()
  endforeach()
endif()
file(WRITE ${MF_DEB_DOCS}/copyright ${MF_DEB_COPYRIGHT})
# gzip -n: no name or time inside, so the same sources give the same file.
add_custom_command(OUTPUT ${MF_DEB_DOCS}/changelog.gz
  COMMAND gzip -9nc ${MF_DEB_DOCS}/changelog > ${MF_DEB_DOCS}/changelog.gz
  DEPENDS ${MF_DEB_DOCS}/changelog VERBATIM)
add_custom_target(debian_docs ALL DEPENDS ${MF_DEB_DOCS}/changelog.gz)
install(FILES ${MF_DEB_DOCS}/changelog.gz ${MF_DEB_DOCS}/copyright DESTINATION share/doc/matteforger)

# GIMP loads its plug-ins only from its own plug-in folder under /usr/lib,
# so the plug-in's program stands there, as every GIMP plug-in package's
# does; lintian's experimental FHS check is told so.
file(WRITE ${MF_DEB_DOCS}/lintian-overrides
  "# GIMP runs plug-ins only from its plug-in folder, /usr/lib/gimp/2.0/plug-ins.\n"
  "matteforger: executable-in-usr-lib [usr/lib/gimp/2.0/plug-ins/matteforger/matteforger]\n")
install(FILES ${MF_DEB_DOCS}/lintian-overrides DESTINATION share/lintian/overrides RENAME matteforger)

# Debian's hardening for what the package runs natively: checked buffer
# functions, and relocations read-only before the program starts.
foreach(target mfclient matteforger_core matteforger matteforger_gimp)
  target_compile_definitions(${target} PRIVATE _FORTIFY_SOURCE=2)
endforeach()
foreach(target matteforger matteforger_gimp)
  target_link_options(${target} PRIVATE -Wl,-z,relro -Wl,-z,now)
endforeach()

set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian-staged.cmake)

include(CPack)

if(BUILD_TESTING)
  # Installed with apt as a user would, used by an ordinary user with an
  # empty home folder, then purged; alone, since it installs on this machine.
  add_test(NAME package.deb COMMAND bash ${PROJECT_SOURCE_DIR}/tools/package/deb-test.sh
    ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/deb-test ${PROJECT_SOURCE_DIR}/samples/sprite.png)
  set_tests_properties(package.deb PROPERTIES LABELS package RUN_SERIAL ON TIMEOUT 600)
endif()
