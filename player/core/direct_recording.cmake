# Direct recording (the recording dialog's rules, its button looks and the worker that records a
# recorder's live stream into a WAV file) and the console session's handling of the recorders.
target_sources(player_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/direct_recording.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rec_button_looks.cpp ${CMAKE_CURRENT_LIST_DIR}/console_session.cpp)

quenbar_test(NAME player_core_direct_recording_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/direct_recording_test.cpp ${CMAKE_CURRENT_LIST_DIR}/rec_button_looks_test.cpp
  LIBS player_core)

quenbar_needs(withRecordingPeers WHAT "the direct-recording tests and benchmark through devhost"
  ROOMS driver/tmxusb sim programs)
if(withRecordingPeers)
  quenbar_test(NAME player_core_direct_recording_devhost_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/direct_recording_devhost_test.cpp ${CMAKE_CURRENT_LIST_DIR}/transfer_test_support.cpp
    LIBS player_core devhost_testing dss_driver_sim platform_dll sim_recorder_audio
    LABELS integration TIMEOUT 300)
  quenbar_test_helper(NAME direct_recording_child
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/direct_recording_child.cpp ${CMAKE_CURRENT_LIST_DIR}/transfer_test_support.cpp
    LIBS player_core devhost_testing platform_dll)
  add_dependencies(player_core_direct_recording_devhost_test devhost TMXUSB wav_recorder_module dss_driver_module
    bkusb kq70usb Ratefold direct_recording_child)
endif()
if(withRecordingPeers)
  quenbar_benchmark(NAME player_direct_recording_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/direct_recording_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/transfer_test_support.cpp
    LIBS player_core devhost_testing platform_dll
    DEPENDS devhost TMXUSB wav_recorder_module bkusb Ratefold)
endif()
