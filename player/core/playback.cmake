# Playback: the wave player over the audio output, the playback control, index marks and volume.
target_sources(player_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/wave_player.cpp
  ${CMAKE_CURRENT_LIST_DIR}/play_ctrl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/index_marks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/volume_ctrl.cpp)
target_link_libraries(player_core PUBLIC platform_audio)

quenbar_test(NAME player_playback_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/play_ctrl_test.cpp ${CMAKE_CURRENT_LIST_DIR}/index_marks_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/volume_ctrl_test.cpp
  LIBS player_core)
target_sources(player_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/play_commands.cpp)
quenbar_test(NAME player_play_commands_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/play_commands_test.cpp LIBS player_core)
target_sources(player_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/time_axis_rules.cpp)
quenbar_test(NAME player_time_axis_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/time_axis_rules_test.cpp LIBS player_core)
quenbar_benchmark(NAME playback_bench OWN_MAIN SOURCES ${CMAKE_CURRENT_LIST_DIR}/playback_bench.cpp LIBS player_core)
target_sources(player_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/play_bar_rules.cpp
                                   ${CMAKE_CURRENT_LIST_DIR}/position_slider_logic.cpp)
quenbar_test(NAME player_play_bar_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/play_bar_rules_test.cpp ${CMAKE_CURRENT_LIST_DIR}/position_slider_logic_test.cpp
  LIBS player_core)
quenbar_fuzzer(NAME wave_player_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/wave_player_fuzz.cpp LIBS player_core
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz/wave_player MUTATIONS 500)
