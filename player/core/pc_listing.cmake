# The file list's document (folder listing, records), its column and sort rules, and the play keys
# of the list and the PC folder tree.
target_sources(player_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/dictation_doc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/list_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/view_keys.cpp)

quenbar_test(NAME player_pc_listing_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dictation_doc_test.cpp ${CMAKE_CURRENT_LIST_DIR}/list_rules_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/view_keys_test.cpp
  LIBS player_core)
quenbar_benchmark(NAME player_listing_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/listing_bench.cpp LIBS player_core)
