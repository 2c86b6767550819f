# The player's operations without windows: the progress worker, the transfer and delete engines
# with their rules, the command rules, the recorder tree's contents and the start-up checks.
target_sources(player_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/file_ope_worker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/coalesced_progress.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transfer_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transfer_engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/delete_engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recorder_tree_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/startup_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recorder_listing.cpp)
target_link_libraries(player_core PUBLIC platform_os player_res usb_client proto)
target_include_directories(player_core PUBLIC ${CMAKE_SOURCE_DIR})

quenbar_test(NAME player_core_ops_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/transfer_rules_test.cpp ${CMAKE_CURRENT_LIST_DIR}/command_rules_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/recorder_tree_model_test.cpp ${CMAKE_CURRENT_LIST_DIR}/startup_rules_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/file_ope_worker_test.cpp ${CMAKE_CURRENT_LIST_DIR}/coalesced_progress_test.cpp
  LIBS player_core)

# End to end through devhost with both simulated recorders, and the transfer benchmark.
quenbar_needs(withPeers WHAT "the player's transfer tests and benchmark through devhost" ROOMS driver/tmxusb sim programs)
if(withPeers)
  set(transferPeers devhost TMXUSB wav_recorder_module dss_driver_module bkusb kq70usb Ratefold)
  quenbar_test(NAME player_core_transfer_devhost_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/transfer_devhost_test.cpp ${CMAKE_CURRENT_LIST_DIR}/transfer_test_support.cpp
    LIBS player_core devhost_testing dss_driver_sim platform_dll
    LABELS integration TIMEOUT 300)
  add_dependencies(player_core_transfer_devhost_test ${transferPeers})
  quenbar_benchmark(NAME player_transfer_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/transfer_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/transfer_test_support.cpp
    LIBS player_core devhost_testing platform_dll
    DEPENDS ${transferPeers})
endif()
quenbar_fuzzer(NAME startup_rules_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup_rules_fuzz.cpp LIBS player_core
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz/startup_rules MUTATIONS 5000)
