# Small helpers so that each folder's CMakeLists says only what it builds.

# quenbar_test(NAME name SOURCES ... LIBS ... [LABELS ...] [ENV ...])
# A GoogleTest program in tests/, its cases registered with CTest one by one. Every test gets a
# fresh state root (QUENBAR_ROOT) of its own, so tests never see each other's state.
function(quenbar_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} quenbar_test_main GTest::gtest GTest::gmock)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT T_LABELS)
    set(T_LABELS unit)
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

# quenbar_benchmark(NAME name SOURCES ... LIBS ... [OWN_MAIN]): built when Google Benchmark is
# present, run on demand. Unless OWN_MAIN, the shared entry point gives each run its own state root.
function(quenbar_benchmark)
  cmake_parse_arguments(B "OWN_MAIN" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT benchmark_FOUND)
    return()
  endif()
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark)
  if(NOT B_OWN_MAIN)
    target_link_libraries(${B_NAME} PRIVATE quenbar_bench_main)
  endif()
  set_target_properties(${B_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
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
