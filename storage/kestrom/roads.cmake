# The roads to the recorders (SCSI generic, the storage service's socket, the vendor device) and
# the cross-process token; included by this folder's CMakeLists.
add_library(kestrom_roads STATIC api_token.cpp sg_link.cpp service_link.cpp roads.cpp)
target_include_directories(kestrom_roads PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(kestrom_roads PUBLIC proto platform_sync platform_os platform_device platform_base Threads::Threads)

# Test support: the SG_IO fake over simulated recorders behind test drives.
add_library(kestrom_roads_testing STATIC testing/fake_sg_bus.cpp)
target_link_libraries(kestrom_roads_testing PUBLIC kestrom_roads sim_storage_recorder)
# Test support: it runs the real link against the simulated recorder.
set_target_properties(kestrom_roads_testing PROPERTIES QUENBAR_FOR_TESTS ON)

# Holds the token from another process in the token tests.
add_executable(api_token_child api_token_child.cpp)
target_link_libraries(api_token_child PRIVATE kestrom_roads)
set_target_properties(api_token_child PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

quenbar_test(NAME kestrom_roads_test
  SOURCES api_token_test.cpp sg_link_test.cpp service_link_test.cpp
  LIBS kestrom_roads_testing sim_storage_service platform_os)
add_dependencies(kestrom_roads_test storage_service api_token_child)
