# The Debian packages: CPack's DEB generator over the install() rules, one
# package per component, with the library dependencies found by
# dpkg-shlibdeps and Wine named by hand (the workers run under it; nothing
# links it). `matteforger` holds the command, the workers and plug-ins, the
# manual and the completion, and needs no GIMP; `gimp-plugin-matteforger`
# holds the GIMP plug-in on top of it. What dpkg-shlibdeps finds ties a
# package to the release it was built on (libc6, libstdc++6, t64 names), so
# the version and file name carry the release: ./dev package makes
# build/matteforger_<version>~deb12_amd64.deb on Debian 12 (~deb13 on 13).
file(STRINGS /etc/os-release mf_os_version_id REGEX "^VERSION_ID=")
string(REGEX REPLACE "^VERSION_ID=\"?([0-9]+)\"?$" "\\1" MF_DEB_RELEASE "${mf_os_version_id}")
if(NOT MF_DEB_RELEASE MATCHES "^[0-9]+$")
  message(FATAL_ERROR "no Debian release number in /etc/os-release (${mf_os_version_id})")
endif()
set(MF_DEB_VERSION ${PROJECT_VERSION}~deb${MF_DEB_RELEASE})
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME matteforger)
set(CPACK_PACKAGE_VERSION ${MF_DEB_VERSION})
set(CPACK_PACKAGE_VENDOR "Matteforger developers")
set(CPACK_PACKAGE_CONTACT "Matteforger developers <matteforger@users.noreply.github.com>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Each package's synopsis is the first line of its own description: the
# project-wide summary left at CPack's default is not put before them.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")

# Everything installed without a component is the command's package.
set(CPACK_COMPONENTS_ALL command)
set(CPACK_DEBIAN_COMMAND_PACKAGE_NAME matteforger)
# The 64-bit loader runs the default plug-in; 32-bit plug-ins need wine32.
set(CPACK_DEBIAN_COMMAND_PACKAGE_DEPENDS "wine64, wine")
set(CPACK_DEBIAN_COMMAND_PACKAGE_RECOMMENDS "wine32")
# Its purge tells once where each user's cache is and how to remove it.
set(CPACK_DEBIAN_COMMAND_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# CPack indents the extended description's lines.
set(CPACK_DEBIAN_COMMAND_DESCRIPTION "turn a picture's transparency into a mask
matteforger runs the Matteforger filter plug-in (a Windows .8bf filter for
hosts of the Photoshop-compatible plug-in interface) on pictures from the
command line: every pixel becomes a mix of a foreground and a background
colour weighted by its opacity, and the result is fully opaque. It reads
and writes what libvips does (PNG, TIFF, WebP, JPEG, HEIF, ...), gray or
RGB, 8 or 16 bits, one picture, a batch or a pipe, and runs the plug-in
(or another 32- or 64-bit one) in a worker under Wine.")
set(MF_DEB_PACKAGES matteforger)
if(TARGET matteforger_gimp)
  list(APPEND CPACK_COMPONENTS_ALL gimp)
  list(APPEND MF_DEB_PACKAGES gimp-plugin-matteforger)
  set(CPACK_DEBIAN_COMMAND_PACKAGE_SUGGESTS "gimp-plugin-matteforger")
  set(CPACK_DEBIAN_GIMP_PACKAGE_NAME gimp-plugin-matteforger)
  # The same build's command and workers; libgimp comes from dpkg-shlibdeps.
  set(CPACK_DEBIAN_GIMP_PACKAGE_DEPENDS "matteforger (= ${MF_DEB_VERSION}), gimp")
  set(CPACK_DEBIAN_GIMP_DESCRIPTION "GIMP plug-in running Photoshop-compatible filter plug-ins
Adds the Matteforger filter (turn a picture's transparency into a mask) and
the other Windows .8bf filter plug-ins it finds to GIMP's Filters menu. Each
runs in a worker under Wine, through the matteforger package's workers.")
endif()
# The install rules need nothing built by this point: ./dev builds first,
# and the package test must not rebuild the tree it tests.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# A native package's own documents: the changelog and the copyright, made
# here from the version and the project's licence.
set(MF_DEB_DOCS ${CMAKE_BINARY_DIR}/debian)
file(MAKE_DIRECTORY ${MF_DEB_DOCS})
file(WRITE ${MF_DEB_DOCS}/changelog
  "matteforger (${MF_DEB_VERSION}) unstable; urgency=medium\n\n"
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
# Every package carries both, in its own documents folder.
install(FILES ${MF_DEB_DOCS}/changelog.gz ${MF_DEB_DOCS}/copyright DESTINATION share/doc/matteforger)
set(mf_native_programs matteforger)
if(TARGET matteforger_gimp)
  install(FILES ${MF_DEB_DOCS}/changelog.gz ${MF_DEB_DOCS}/copyright
    DESTINATION share/doc/gimp-plugin-matteforger COMPONENT gimp)
  # GIMP loads its plug-ins only from its own plug-in folder under /usr/lib,
  # so the plug-in's program stands there, as every GIMP plug-in package's
  # does; lintian's experimental FHS check is told so.
  file(WRITE ${MF_DEB_DOCS}/lintian-overrides
    "# GIMP runs plug-ins only from its plug-in folder, /usr/${MF_GIMP_PACKAGE_PLUGIN_DIR}.\n"
    "gimp-plugin-matteforger: executable-in-usr-lib [usr/${MF_GIMP_PACKAGE_PLUGIN_DIR}/matteforger]\n")
  # Where the install rule puts it, and where this release's GIMP looks
  # (cmake/debian-staged.cmake moves it there when they differ).
  set(CPACK_MF_GIMP_PLUGIN_DIR ${MF_GIMP_PLUGIN_DIR})
  set(CPACK_MF_GIMP_PACKAGE_PLUGIN_DIR ${MF_GIMP_PACKAGE_PLUGIN_DIR})
  install(FILES ${MF_DEB_DOCS}/lintian-overrides DESTINATION share/lintian/overrides
    RENAME gimp-plugin-matteforger COMPONENT gimp)
  list(APPEND mf_native_programs matteforger_gimp)
endif()

# Debian's hardening for what the packages run natively: checked buffer
# functions, and relocations read-only before the program starts.
foreach(target mfclient matteforger_core ${mf_native_programs})
  target_compile_definitions(${target} PRIVATE _FORTIFY_SOURCE=2)
endforeach()
foreach(target ${mf_native_programs})
  target_link_options(${target} PRIVATE -Wl,-z,relro -Wl,-z,now)
endforeach()

set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian-staged.cmake)

include(CPack)

if(BUILD_TESTING)
  # Installed with apt as a user would, used by an ordinary user with an
  # empty home folder, then purged; alone, since it installs on this machine.
  add_test(NAME package.deb COMMAND bash ${PROJECT_SOURCE_DIR}/tools/package/deb-test.sh
    ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/deb-test ${PROJECT_SOURCE_DIR}/samples/sprite.png ${MF_DEB_PACKAGES})
  set_tests_properties(package.deb PROPERTIES LABELS package RUN_SERIAL ON TIMEOUT 600)
endif()
