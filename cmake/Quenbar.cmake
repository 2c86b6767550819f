# Small helpers so that each folder's CMakeLists says only what it builds.

# Test code itself is compiled without optimisation, whatever the build type: what it tests (the
# libraries, the programs) keeps the build's own flags. Optimising thousands of assertion macros
# costs a third of a test program's compile time and buys nothing.
set(QUENBAR_TEST_COMPILE_OPTIONS -O0)

# quenbar_test(NAME name SOURCES ... LIBS ... [LABELS ...] [ENV ...])
# A GoogleTest program in tests/, its cases registered with CTest one by one. Every test gets a
# fresh state root (QUENBAR_ROOT) of its own, so tests never see each other's state. A program's
# files are compiled as one (a unity build), so names private to one test file must not repeat
# in another file of the same program.
function(quenbar_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} quenbar_test_main GTest::gtest GTest::gmock)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests QUENBAR_FOR_TESTS ON
                                             QUENBAR_TEST_PROGRAM ON)
  # A test program's files share their heavy headers (GoogleTest, Qt): compiled together, those are
  # parsed once a program instead of once a file.
  set_target_properties(${T_NAME} PROPERTIES UNITY_BUILD ON)
  target_compile_options(${T_NAME} PRIVATE ${QUENBAR_TEST_COMPILE_OPTIONS})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(unit IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY QUENBAR_UNIT_TESTS ${T_NAME})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # The environment goes on the command line through env(1): test discovery cannot carry a
  # list-valued ENVIRONMENT property through to CTest.
  if(T_ENV)
    set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR "/usr/bin/env;${T_ENV}")
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
endfunction()

# quenbar_fuzzer(NAME name SOURCES ... LIBS ... SEEDS folder [MUTATIONS n] [TIMEOUT s])
# A fuzz target: SOURCES define LLVMFuzzerTestOneInput over one parser of outside bytes. With
# QUENBAR_FUZZ (the fuzz preset, clang) it is a coverage-guided fuzzer in fuzz/, started by hand
# with its seed folder as the corpus; otherwise it is a test that replays the seeds and a bounded
# number of mutations of each (platform/base/fuzz_replay_main.cpp), in every preset, the
# sanitizers' included.
function(quenbar_fuzzer)
  cmake_parse_arguments(F "" "NAME;SEEDS;MUTATIONS;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT IS_ABSOLUTE "${F_SEEDS}")
    set(F_SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/${F_SEEDS})
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  set_target_properties(${F_NAME} PROPERTIES QUENBAR_FOR_TESTS ON)
  if(QUENBAR_FUZZ)
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    set_property(GLOBAL APPEND PROPERTY QUENBAR_FUZZERS ${F_NAME})
    return()
  endif()
  target_link_libraries(${F_NAME} PRIVATE quenbar_fuzz_replay_main)
  set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT F_MUTATIONS)
    set(F_MUTATIONS 2000)
  endif()
  if(NOT F_TIMEOUT)
    set(F_TIMEOUT 300)
  endif()
  add_test(NAME Fuzz.${F_NAME} COMMAND ${F_NAME} -mutations=${F_MUTATIONS} ${F_SEEDS})
  set_tests_properties(Fuzz.${F_NAME} PROPERTIES LABELS unit TIMEOUT ${F_TIMEOUT})
  set_property(GLOBAL APPEND PROPERTY QUENBAR_UNIT_TESTS ${F_NAME})
endfunction()

# quenbar_test_helper(NAME name SOURCES ... LIBS ...): a program that tests start (a peer in
# another process), built beside the tests.
function(quenbar_test_helper)
  cmake_parse_arguments(H "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${H_NAME} ${H_SOURCES})
  target_link_libraries(${H_NAME} PRIVATE ${H_LIBS})
  set_target_properties(${H_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests QUENBAR_FOR_TESTS ON)
  set_property(GLOBAL APPEND PROPERTY QUENBAR_TEST_HELPERS ${H_NAME})
endfunction()

# quenbar_benchmark(NAME name SOURCES ... LIBS ... [DEPENDS ...] [OWN_MAIN]): built when Google
# Benchmark is present, run on demand; DEPENDS names what it runs (programs, modules). Unless
# OWN_MAIN, the shared entry point gives each run its own state root.
function(quenbar_benchmark)
  cmake_parse_arguments(B "OWN_MAIN" "NAME" "SOURCES;LIBS;DEPENDS" ${ARGN})
  if(NOT benchmark_FOUND)
    return()
  endif()
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark)
  set_target_properties(${B_NAME} PROPERTIES QUENBAR_FOR_TESTS ON)
  if(B_DEPENDS)
    add_dependencies(${B_NAME} ${B_DEPENDS})
  endif()
  if(NOT B_OWN_MAIN)
    target_link_libraries(${B_NAME} PRIVATE quenbar_bench_main)
  endif()
  set_target_properties(${B_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# quenbar_platform_library(name source...): a service of the platform that keeps state for the
# whole process (windows, queues, named objects, the server watch, ...). It is a shared library that
# every program, library and module of a process links, so that a process holds one copy of it, as
# the system it stands in for holds one. Its headers export what they declare (#pragma GCC
# visibility push(default)); what only its sources name stays hidden.
# Shared libraries resolve every name at link time, but for clang's sanitizers, whose runtime only
# the program links (the fuzz preset).
set(QUENBAR_NO_UNDEFINED -Wl,--no-undefined)
if(QUENBAR_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(QUENBAR_NO_UNDEFINED "")
endif()

function(quenbar_platform_library name)
  add_library(${name} SHARED ${ARGN})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_options(${name} PRIVATE ${QUENBAR_NO_UNDEFINED})
  set_property(GLOBAL APPEND PROPERTY QUENBAR_PLATFORM_LIBRARIES ${name})
endfunction()

# quenbar_shared_library(NAME name OUTPUT WindowsName SOURCES ... LIBS ...)
# A library with C exports, named as the Windows module it stands for ("BKUSB" -> libBKUSB.so).
function(quenbar_shared_library)
  cmake_parse_arguments(L "" "NAME;OUTPUT" "SOURCES;LIBS" ${ARGN})
  add_library(${L_NAME} SHARED ${L_SOURCES})
  if(L_OUTPUT)
    set_target_properties(${L_NAME} PROPERTIES OUTPUT_NAME ${L_OUTPUT})
  endif()
  target_link_libraries(${L_NAME} PRIVATE ${L_LIBS})
  target_link_options(${L_NAME} PRIVATE ${QUENBAR_NO_UNDEFINED})
endfunction()

# quenbar_needs(<var> WHAT text ROOMS room...): sets <var> true when every room is part of this
# build; otherwise false, and the configure says that `text` is not built and which room it lacks.
# For tests that need rooms listed later (simulated peers) or programs to run.
function(quenbar_needs var)
  cmake_parse_arguments(N "" "WHAT" "ROOMS" ${ARGN})
  set(missing "")
  foreach(room IN LISTS N_ROOMS)
    if(NOT room IN_LIST QUENBAR_BUILT_DIRS)
      list(APPEND missing ${room})
    endif()
  endforeach()
  if(missing)
    list(JOIN missing ", " text)
    message(STATUS "Not built: ${N_WHAT} (needs ${text}, not part of this build)")
    set(${var} FALSE PARENT_SCOPE)
  else()
    set(${var} TRUE PARENT_SCOPE)
  endif()
endfunction()

# quenbar_unit_tests_target(): the target `unit_tests` builds what the unit tests run: the unit
# test programs, the helper programs they start, and every shared library and module (those are
# loaded by name, so no link names them). The sanitizer pass builds only this.
function(quenbar_unit_tests_target)
  get_property(tests GLOBAL PROPERTY QUENBAR_UNIT_TESTS)
  get_property(helpers GLOBAL PROPERTY QUENBAR_TEST_HELPERS)
  quenbar_collect_targets(${CMAKE_SOURCE_DIR} all)
  set(loaded "")
  foreach(target IN LISTS all)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
      list(APPEND loaded ${target})
    endif()
  endforeach()
  add_custom_target(unit_tests)
  add_dependencies(unit_tests ${tests} ${helpers} ${loaded})
endfunction()


# quenbar_image_checks(): after every build that relinks an image, checks the images that the
# build made:
#  - no program, library, module or test defines again what a platform library holds for the
#    whole process (cmake/process_wide_check.sh), so that a static copy of the platform cannot come
#    back;
#  - no image looks for libraries in a folder that depends on where it is started from
#    (cmake/runpath_check.sh).
# Each preset builds its own set: everything (default), what the unit tests run (asan's target
# unit_tests), what is installed (the package's target quenbar_installed).
function(quenbar_image_check_target name stamp images all)
  get_property(platform GLOBAL PROPERTY QUENBAR_PLATFORM_LIBRARIES)
  set(platformFiles "")
  foreach(target IN LISTS platform)
    list(APPEND platformFiles $<TARGET_FILE:${target}>)
  endforeach()
  set(files "")
  foreach(target IN LISTS images)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$" AND NOT target IN_LIST platform)
      list(APPEND files $<TARGET_FILE:${target}>)
    endif()
  endforeach()
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/process_wide_check.sh ${stamp}.process-wide --headers ${CMAKE_SOURCE_DIR}/platform
            --platform ${platformFiles} --images ${files}
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/runpath_check.sh ${stamp}.runpath ${platformFiles} ${files}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${CMAKE_SOURCE_DIR}/cmake/process_wide_check.sh ${CMAKE_SOURCE_DIR}/cmake/platform_header_check.awk
            ${CMAKE_SOURCE_DIR}/cmake/runpath_check.sh ${platformFiles} ${files}
    COMMENT "Checking the images: the platform's process-wide state once per process, no working folder in a RUNPATH"
    VERBATIM)
  add_custom_target(${name} ${all} DEPENDS ${stamp})
endfunction()

function(quenbar_image_checks)
  quenbar_collect_targets(${CMAKE_SOURCE_DIR} all)
  set(images "")
  set(unit "")
  get_property(tests GLOBAL PROPERTY QUENBAR_UNIT_TESTS)
  get_property(helpers GLOBAL PROPERTY QUENBAR_TEST_HELPERS)
  foreach(target IN LISTS all)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      continue()
    endif()
    get_target_property(excluded ${target} EXCLUDE_FROM_ALL)
    if(NOT excluded)
      list(APPEND images ${target})
    endif()
    if(NOT type STREQUAL "EXECUTABLE" OR target IN_LIST tests OR target IN_LIST helpers)
      list(APPEND unit ${target})
    endif()
  endforeach()
  quenbar_image_check_target(image_checks ${CMAKE_BINARY_DIR}/image_checks.stamp "${images}" ALL)
  quenbar_image_check_target(image_checks_unit ${CMAKE_BINARY_DIR}/image_checks_unit.stamp "${unit}" "")
  add_dependencies(unit_tests image_checks_unit)
  get_target_property(installed quenbar_installed MANUALLY_ADDED_DEPENDENCIES)
  quenbar_image_check_target(image_checks_installed ${CMAKE_BINARY_DIR}/image_checks_installed.stamp "${installed}" "")
  add_dependencies(quenbar_installed image_checks_installed)
endfunction()
