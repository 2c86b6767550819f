# The player's settings on the key store.
target_sources(player_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_profile.cpp)
target_link_libraries(player_core PUBLIC platform_keys platform_os platform_text player_res)

quenbar_test(NAME player_settings_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_test.cpp LIBS player_core)
target_sources(player_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/recent_file_list.cpp)
quenbar_test(NAME player_recent_file_list_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/recent_file_list_test.cpp
  LIBS player_core)
