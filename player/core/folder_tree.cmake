# The PC folder tree's contents and disk operations, and the folder and file naming rules.
target_sources(player_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/folder_tree_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/folder_name_rules.cpp)

quenbar_test(NAME player_core_folder_tree_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/folder_tree_model_test.cpp ${CMAKE_CURRENT_LIST_DIR}/folder_name_rules_test.cpp
  LIBS player_core)
