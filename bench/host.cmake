# vantord's figures: pump latency and idle CPU. The program runs the built
# vantord, so it depends on it.
add_executable(bench_host ${CMAKE_CURRENT_SOURCE_DIR}/host_bench.cpp)
target_link_libraries(bench_host PRIVATE testsupport)
add_dependencies(bench_host vantord)
add_dependencies(benchmarks bench_host)
