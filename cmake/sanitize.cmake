# The Linux side under the sanitizers. The client and the command run
# threads, fork workers, share memory and pass descriptors, so each is
# built twice more as a build of its own (cmake/sanitize-tree.cmake):
# sanitize-address/ with AddressSanitizer and UndefinedBehaviorSanitizer,
# sanitize-thread/ with ThreadSanitizer. Each runs the client's and the
# command's unit tests and a few real batches with its own command
# (tests/sanitize/command-test.sh); the Windows worker is this build's.

# The unit tests: the programs in these folders that link a library of
# client/ or command/ (cli.*, which runs the command rather than linking
# it, is left out: the command's own runs below stand for it).
set(MF_SANITIZE_TEST_DIRS "")
foreach(dir tests/client tests/command tests/cli)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    list(APPEND MF_SANITIZE_TEST_DIRS ${dir})
  endif()
endforeach()
set(libraries "")
foreach(dir client command)
  get_property(targets DIRECTORY ${PROJECT_SOURCE_DIR}/${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type MATCHES "LIBRARY$")
      list(APPEND libraries ${t})
    endif()
  endforeach()
endforeach()
set(unit_tests "")
set(unit_paths "")
foreach(dir ${MF_SANITIZE_TEST_DIRS})
  get_property(targets DIRECTORY ${PROJECT_SOURCE_DIR}/${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    get_target_property(links ${t} LINK_LIBRARIES)
    if(NOT type STREQUAL "EXECUTABLE" OR NOT links)
      continue()
    endif()
    foreach(library ${libraries})
      if(library IN_LIST links)
        # Where the twin build puts it: the same place under its own tree.
        get_target_property(out ${t} RUNTIME_OUTPUT_DIRECTORY)
        if(NOT out)
          get_target_property(out ${t} BINARY_DIR)
        endif()
        file(RELATIVE_PATH out ${CMAKE_BINARY_DIR} ${out})
        list(APPEND unit_tests ${t})
        list(APPEND unit_paths ${out}/${t})
        break()
      endif()
    endforeach()
  endforeach()
endforeach()
if(NOT unit_tests)
  message(FATAL_ERROR "No unit test links a library of client/ or command/: nothing to sanitize")
endif()

# What the runtimes are told. A report fails the test: ASan, LSan and UBSan
# stop the program (-fno-sanitize-recover), TSan ends it with 66. The
# suppressions files hold only frames inside uninstrumented libraries,
# each with its reason.
set(supp ${PROJECT_SOURCE_DIR}/tests/sanitize)
set(MF_SANITIZE_ENV_address
  "ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
  "LSAN_OPTIONS=suppressions=${supp}/lsan.supp:print_suppressions=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
set(MF_SANITIZE_ENV_thread
  "TSAN_OPTIONS=suppressions=${supp}/tsan.supp:second_deadlock_stack=1:print_suppressions=0")

if(CMAKE_GENERATOR MATCHES "Makefiles")
  set(make $(MAKE))  # the outer make's job server
else()
  set(make ${CMAKE_COMMAND} --build .)
endif()
string(REPLACE ";" "|" test_dirs "${MF_SANITIZE_TEST_DIRS}")  # LIST_SEPARATOR below
set(kinds address "address,undefined" thread thread)
while(kinds)
  list(POP_FRONT kinds kind flags)
  set(tree ${CMAKE_BINARY_DIR}/sanitize-${kind})
  ExternalProject_Add(sanitize-${kind}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${tree}
    CMAKE_ARGS
      -DCMAKE_BUILD_TYPE=RelWithDebInfo
      -DMF_SANITIZE=${flags}
      -DMF_WINDOWS_FROM=${CMAKE_BINARY_DIR}
      -DMF_SANITIZE_TEST_DIRS=${test_dirs}
    LIST_SEPARATOR |
    BUILD_COMMAND ${make} matteforger ${unit_tests}
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")
  set(env "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix" ${MF_SANITIZE_ENV_${kind}})
  foreach(path ${unit_paths})
    get_filename_component(name ${path} NAME)
    add_executable(sanitize_${kind}_${name} IMPORTED)
    # The environment as a launcher: a list in the discovered tests'
    # properties would be split among them.
    set_target_properties(sanitize_${kind}_${name} PROPERTIES IMPORTED_LOCATION ${tree}/${path}
      CROSSCOMPILING_EMULATOR "env;${env}")
    string(REGEX REPLACE "_tests$" "" short ${name})
    gtest_discover_tests(sanitize_${kind}_${name} TEST_PREFIX "sanitize.${kind}.${short}." DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS sanitize TIMEOUT 300)
  endforeach()
  # The command itself on real pictures: a batch at -j 4 against the plain
  # command's bytes, a batch cancelled half way, and a kept worker taken by
  # the next call.
  foreach(verb Batch Cancel IdleWorker)
    add_test(NAME sanitize.${kind}.matteforger.${verb}
      COMMAND bash ${PROJECT_SOURCE_DIR}/tests/sanitize/command-test.sh ${verb} ${tree}/bin/matteforger
        ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/sanitize-work/${kind}-${verb})
    set_tests_properties(sanitize.${kind}.matteforger.${verb} PROPERTIES LABELS "wine;sanitize" ENVIRONMENT "${env}"
      TIMEOUT 300)
  endforeach()
endwhile()
