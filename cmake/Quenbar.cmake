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
function(quenbar_platform_library name)
  add_library(${name} SHARED ${ARGN})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_options(${name} PRIVATE -Wl,--no-undefined)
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
  target_link_options(${L_NAME} PRIVATE -Wl,--no-undefined)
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


# quenbar_process_wide_check(): after every build that relinks an image, checks that no program,
# library, module or test defines again what a platform library holds for the whole process
# (cmake/process_wide_check.sh), so that a static copy of the platform cannot come back.
function(quenbar_process_wide_check)
  get_property(platform GLOBAL PROPERTY QUENBAR_PLATFORM_LIBRARIES)
  quenbar_collect_targets(${CMAKE_SOURCE_DIR} all)
  set(platformFiles "")
  foreach(target IN LISTS platform)
    list(APPEND platformFiles $<TARGET_FILE:${target}>)
  endforeach()
  set(images "")
  foreach(target IN LISTS all)
    get_target_property(type ${target} TYPE)
    get_target_property(excluded ${target} EXCLUDE_FROM_ALL)
    if(excluded OR target IN_LIST platform OR NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      continue()
    endif()
    list(APPEND images $<TARGET_FILE:${target}>)
  endforeach()
  set(stamp ${CMAKE_BINARY_DIR}/process_wide_check.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/process_wide_check.sh ${stamp} --platform ${platformFiles} --images ${images}
    DEPENDS ${CMAKE_SOURCE_DIR}/cmake/process_wide_check.sh ${platformFiles} ${images}
    COMMENT "Checking that the platform's process-wide state exists once per process"
    VERBATIM)
  add_custom_target(process_wide_check ALL DEPENDS ${stamp})
endfunction()
