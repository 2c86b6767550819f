# The player's ADPCM WAV files: writer, header fix-up, readers and the index repair.
target_sources(player_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/adpcm_wave.cpp
  ${CMAKE_CURRENT_LIST_DIR}/adpcm_wave_reader.cpp)
target_link_libraries(player_core PUBLIC platform_audio)

quenbar_test(NAME player_core_adpcm_wave_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/adpcm_wave_test.cpp ${CMAKE_CURRENT_LIST_DIR}/adpcm_wave_reader_test.cpp
  LIBS player_core)
quenbar_test(NAME player_core_adpcm_wave_peer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/adpcm_wave_peer_test.cpp
  LIBS player_core
  LABELS integration)
quenbar_benchmark(NAME adpcm_wave_bench OWN_MAIN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/adpcm_wave_bench.cpp
  LIBS player_core)
quenbar_fuzzer(NAME adpcm_wave_reader_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/adpcm_wave_reader_fuzz.cpp LIBS player_core
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz/adpcm_wave_reader MUTATIONS 300)
