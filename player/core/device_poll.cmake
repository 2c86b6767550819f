# The recorders' device polls, run off the window thread.
target_sources(player_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/device_poll_worker.cpp)

quenbar_test(NAME player_core_device_poll_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_poll_worker_test.cpp
             LIBS player_core)
