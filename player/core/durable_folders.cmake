# Folders the player makes for recordings, each synced into its parent.
target_sources(player_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/durable_folders.cpp)
quenbar_test(NAME player_durable_folders_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/durable_folders_test.cpp
  LIBS player_core)
