# Answer-to-record latency on a pty probe, beside a pipe round trip.
add_executable(pty_latency_bench ${CMAKE_CURRENT_LIST_DIR}/PtyLatencyBench.cpp)
target_link_libraries(pty_latency_bench PRIVATE qzfakehost qzmodule qzdata qzposix util benchmark::benchmark)
