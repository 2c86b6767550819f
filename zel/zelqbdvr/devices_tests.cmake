# Tests of the device side of the driver: scan and cache, buttons and HID, folder names, volumes.
add_library(zelqbdvr_device_testing STATIC ${CMAKE_CURRENT_LIST_DIR}/device_test_support.cpp)
target_link_libraries(zelqbdvr_device_testing PUBLIC zelqbdvr_core)

quenbar_test(NAME zelqbdvr_devices_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/button_events_test.cpp ${CMAKE_CURRENT_LIST_DIR}/hid_descriptor_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/hid_device_test.cpp ${CMAKE_CURRENT_LIST_DIR}/buttons_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/folder_name_test.cpp ${CMAKE_CURRENT_LIST_DIR}/volume_ops_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/device_tables_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/device_flow_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/hidraw_watcher_test.cpp
  LIBS zelqbdvr_device_testing sim_hid_recorder)
