# The share of the frame's left column between its two trees.
target_sources(player_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/pane_rules.cpp)

quenbar_test(NAME player_core_pane_rules_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pane_rules_test.cpp
  LIBS player_core)
