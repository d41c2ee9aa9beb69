# The say latency of web callers beside telnet callers in one game; it
# builds on the fixtures of the web tests.
add_executable(bench_web_latency ${CMAKE_CURRENT_SOURCE_DIR}/web_latency.cpp)
target_link_libraries(bench_web_latency PRIVATE webtest saylatency)
add_dependencies(benchmarks bench_web_latency)
