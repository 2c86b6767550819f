# The player's operations without windows: the progress worker, the transfer and delete engines
# with their rules, the command rules, the recorder tree's contents and the start-up checks.
target_sources(player_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/file_ope_worker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transfer_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transfer_engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/delete_engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recorder_tree_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/startup_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recorder_listing.cpp)
target_link_libraries(player_core PUBLIC platform_os player_res)
target_include_directories(player_core PUBLIC ${CMAKE_SOURCE_DIR})

quenbar_test(NAME player_core_ops_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/transfer_rules_test.cpp ${CMAKE_CURRENT_LIST_DIR}/command_rules_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/recorder_tree_model_test.cpp ${CMAKE_CURRENT_LIST_DIR}/startup_rules_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/file_ope_worker_test.cpp
  LIBS player_core)
