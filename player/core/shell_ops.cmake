# The player's own shell file operations and the desktop's file-list formats.
target_sources(player_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/file_list_formats.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell_file_ops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/system_error_text.cpp)
target_link_libraries(player_core PUBLIC platform_text player_res)

quenbar_test(NAME player_shell_ops_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_list_formats_test.cpp ${CMAKE_CURRENT_LIST_DIR}/shell_file_ops_test.cpp
  LIBS player_core)
