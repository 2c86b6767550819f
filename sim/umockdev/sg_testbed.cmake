# The emulated SCSI bus and the tests of the SCSI road through it; included by this folder's
# CMakeLists.

# sg_umockdev_test(NAME name SOURCES ... LIBS ... [PRELOAD target] [DEPENDS ...]): a test program
# that runs under umockdev-wrapper, or with PRELOAD's library preloaded before umockdev's (the
# wrapper would put umockdev's first). Labelled as a unit test, so that the sanitizer pass runs it
# too; the preload cannot come after the sanitizer's runtime, so the order check is off.
function(sg_umockdev_test)
  cmake_parse_arguments(U "" "NAME;PRELOAD;TIMEOUT" "SOURCES;LIBS;DEPENDS" ${ARGN})
  if(NOT U_TIMEOUT)
    set(U_TIMEOUT 120)
  endif()
  set(asan "verify_asan_link_order=0")
  if(QUENBAR_SANITIZE)
    set(asan "${asan}:detect_leaks=1:abort_on_error=0")
  endif()
  if(U_PRELOAD)
    set(run "LD_PRELOAD=${CMAKE_BINARY_DIR}/lib/lib${U_PRELOAD}.so:libumockdev-preload.so.0")
  else()
    set(run "${UMOCKDEV_WRAPPER}")
  endif()
  quenbar_test(NAME ${U_NAME} SOURCES ${U_SOURCES} LIBS ${U_LIBS} LABELS unit TIMEOUT ${U_TIMEOUT}
    ENV "ASAN_OPTIONS=${asan}" "${run}")
  if(U_PRELOAD)
    add_dependencies(${U_NAME} ${U_PRELOAD})
  endif()
  if(U_DEPENDS)
    add_dependencies(${U_NAME} ${U_DEPENDS})
  endif()
endfunction()

add_library(sim_umockdev_sg STATIC sg_testbed.cpp)
target_include_directories(sim_umockdev_sg PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(sim_umockdev_sg PUBLIC sim_storage_recorder PkgConfig::UMOCKDEV)
set_target_properties(sim_umockdev_sg PROPERTIES QUENBAR_FOR_TESTS ON)

sg_umockdev_test(NAME sg_kestrom_test SOURCES sg_kestrom_test.cpp
  LIBS sim_umockdev_sg kestrom_core platform_dll DEPENDS kestrom)

quenbar_needs(withDetector WHAT "sg_arrival_test (a storage recorder's arrival in the detector program)" ROOMS lookwell
  programs)
if(withDetector)
  sg_umockdev_test(NAME sg_arrival_test SOURCES sg_arrival_test.cpp LIBS sim_umockdev_sg lookwell_core platform_os
    TIMEOUT 180 DEPENDS lookwell zelapi zelqbdvr kestrom bkusb kq70usb sim_outside_app)
endif()
