add_executable(shmdump ${CMAKE_CURRENT_SOURCE_DIR}/shmdump.cpp)
target_link_libraries(shmdump PRIVATE hostcore)
