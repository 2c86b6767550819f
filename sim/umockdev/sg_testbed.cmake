# The emulated SCSI bus and the tests of the SCSI road through it; included by this folder's
# CMakeLists.

add_library(sim_umockdev_sg STATIC sg_testbed.cpp)
target_include_directories(sim_umockdev_sg PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(sim_umockdev_sg PUBLIC sim_umockdev sim_storage_recorder PkgConfig::UMOCKDEV)
set_target_properties(sim_umockdev_sg PROPERTIES QUENBAR_FOR_TESTS ON)

quenbar_umockdev_test(NAME sg_kestrom_test SOURCES sg_kestrom_test.cpp
  LIBS sim_umockdev_sg kestrom_core platform_dll DEPENDS kestrom)

quenbar_needs(withDetector WHAT "sg_arrival_test (a storage recorder's arrival in the detector program)" ROOMS lookwell
  programs)
if(withDetector)
  quenbar_umockdev_test(NAME sg_arrival_test SOURCES sg_arrival_test.cpp LIBS sim_umockdev_sg lookwell_core platform_os
    TIMEOUT 180 DEPENDS lookwell zelapi zelqbdvr kestrom bkusb kq70usb sim_outside_app)
endif()
