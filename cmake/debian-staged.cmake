# Run by CPack on the staged packages before they are packed, as Debian's
# own tools would leave them: manual pages compressed (gzip -n: no name or
# time inside), programs stripped of the compiler's notes as well, and the
# GIMP plug-in in the folder this release's GIMP reads. Each package
# (component) is staged in a folder of its own.
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_DIRECTORY}/*/usr/share/man/*.[1-9]")
foreach(page IN LISTS pages)
  execute_process(COMMAND gzip -9nf ${page} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot compress ${page}")
  endif()
endforeach()
file(GLOB programs "${CPACK_TEMPORARY_DIRECTORY}/*/usr/bin/*")
foreach(program IN LISTS programs)
  execute_process(COMMAND strip --remove-section=.comment --remove-section=.note ${program} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot strip ${program}")
  endif()
endforeach()

# GIMP 3 on Debian reads plug-ins from its multiarch folder, not from the
# lib/gimp/3.0 an install uses; the plug-in finds its prefix from either.
if(CPACK_MF_GIMP_PLUGIN_DIR AND NOT CPACK_MF_GIMP_PLUGIN_DIR STREQUAL CPACK_MF_GIMP_PACKAGE_PLUGIN_DIR)
  file(GLOB staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*/usr/${CPACK_MF_GIMP_PLUGIN_DIR}")
  foreach(folder IN LISTS staged)
    string(REPLACE "/usr/${CPACK_MF_GIMP_PLUGIN_DIR}" "/usr/${CPACK_MF_GIMP_PACKAGE_PLUGIN_DIR}" to "${folder}")
    get_filename_component(parent "${to}" DIRECTORY)
    file(MAKE_DIRECTORY "${parent}")
    file(RENAME "${folder}" "${to}")
    # The emptied folders of the install layout go too.
    string(REPLACE "/usr/${CPACK_MF_GIMP_PLUGIN_DIR}" "/usr/lib/gimp" old "${folder}")
    file(REMOVE_RECURSE "${old}")
  endforeach()
endif()
