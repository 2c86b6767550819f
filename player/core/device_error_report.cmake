#The player's reporter of recorder failures and of recorder libraries that did not bind.
target_sources(player_core PRIVATE ${CMAKE_CURRENT_LIST_DIR} / device_error_report.cpp)
    target_link_libraries(player_core PUBLIC usb_client platform_text platform_win player_res)

        quenbar_test(NAME player_core_device_error_test SOURCES ${CMAKE_CURRENT_LIST_DIR} /
                     device_error_report_test.cpp LIBS player_core)
