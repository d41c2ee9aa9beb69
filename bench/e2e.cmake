# The game's chat latency end to end, with the real vantord, launcher and
# daemon; it builds on the fixtures of the end-to-end tests.
add_executable(bench_e2e_latency ${CMAKE_CURRENT_SOURCE_DIR}/e2e_latency.cpp)
target_link_libraries(bench_e2e_latency PRIVATE e2etest)
add_dependencies(benchmarks bench_e2e_latency)

# A full room under load, row by row.
add_executable(bench_load ${CMAKE_CURRENT_SOURCE_DIR}/load_bench.cpp)
target_link_libraries(bench_load PRIVATE e2etest)
add_dependencies(benchmarks bench_load)
