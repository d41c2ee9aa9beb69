# The say-latency measure the latency benchmarks share.
add_library(saylatency STATIC ${CMAKE_CURRENT_SOURCE_DIR}/say_latency.cpp)
target_include_directories(saylatency PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(saylatency PUBLIC e2etest)

# The game's chat latency end to end, with the real vantord, launcher and
# daemon; it builds on the fixtures of the end-to-end tests.
add_executable(bench_e2e_latency ${CMAKE_CURRENT_SOURCE_DIR}/e2e_latency.cpp)
target_link_libraries(bench_e2e_latency PRIVATE saylatency)
add_dependencies(benchmarks bench_e2e_latency)

# A full room under load, row by row.
add_executable(bench_load ${CMAKE_CURRENT_SOURCE_DIR}/load_bench.cpp)
target_link_libraries(bench_load PRIVATE e2etest)
add_dependencies(benchmarks bench_load)

# The same latency with telnet and SSH callers in one room, and SSH's cost.
add_executable(bench_ssh_latency ${CMAKE_CURRENT_SOURCE_DIR}/ssh_latency.cpp)
target_link_libraries(bench_ssh_latency PRIVATE saylatency)
add_dependencies(benchmarks bench_ssh_latency)

# The long game: 64 callers for ten minutes (`make soak-bench`); not run by
# `make bench`.
add_executable(soak_e2e ${CMAKE_CURRENT_SOURCE_DIR}/soak.cpp)
target_link_libraries(soak_e2e PRIVATE e2etest)
add_dependencies(benchmarks soak_e2e)
