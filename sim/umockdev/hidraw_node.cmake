# The emulated hidraw node, the poll shim preloaded before umockdev, and the tests of the buttons
# of a recorder switched to HID mode; included by this folder's CMakeLists after sg_testbed.cmake.

add_library(sim_umockdev_hidraw STATIC hidraw_node.cpp)
target_include_directories(sim_umockdev_hidraw PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(sim_umockdev_hidraw PUBLIC sim_hid_recorder PkgConfig::UMOCKDEV)
set_target_properties(sim_umockdev_hidraw PROPERTIES QUENBAR_FOR_TESTS ON)

add_library(hidraw_poll_shim SHARED hidraw_poll_shim.cpp)
target_link_libraries(hidraw_poll_shim PRIVATE ${CMAKE_DL_LIBS})
set_target_properties(hidraw_poll_shim PROPERTIES QUENBAR_FOR_TESTS ON LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)

quenbar_needs(withDriver WHAT "hidraw_buttons_test (buttons through the emulated hidraw node)" ROOMS zel/zelqbdvr)
if(withDriver)
  quenbar_umockdev_test(NAME hidraw_buttons_test SOURCES hidraw_buttons_test.cpp
    LIBS sim_umockdev_sg sim_umockdev_hidraw platform_dll platform_win PRELOAD hidraw_poll_shim
    DEPENDS zelapi zelqbdvr kestrom)
endif()
