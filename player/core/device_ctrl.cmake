# The recorder device controller, its two family wrappers and the device-error reporter.
target_sources(player_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/device_ctrl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_error_report.cpp)
target_link_libraries(player_core PUBLIC platform_dll platform_sync platform_win platform_text platform_os player_res)

quenbar_test(NAME player_core_device_error_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_error_report_test.cpp
  LIBS player_core)

if(TARGET bkusb AND TARGET kq70usb AND TARGET dss_driver_sim)
quenbar_test(NAME player_core_device_ctrl_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_ctrl_test.cpp
  LIBS player_core dss_driver_sim
  LABELS integration)
add_dependencies(player_core_device_ctrl_test bkusb kq70usb)
endif()
