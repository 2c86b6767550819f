# The player's answer to a visual-style change, over the theme wrapper.
target_sources(player_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/visual_style_rules.cpp)
target_link_libraries(player_core PUBLIC platform_ux_theme)

quenbar_test(NAME player_core_visual_style_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/visual_style_rules_test.cpp
  LIBS player_core)
