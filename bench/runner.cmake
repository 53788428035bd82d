add_executable(bench_runner ${CMAKE_CURRENT_SOURCE_DIR}/bypass_bench.cc)
target_link_libraries(bench_runner PRIVATE mirakon_runner benchmark::benchmark_main)
target_include_directories(bench_runner PRIVATE ${PROJECT_SOURCE_DIR}/src)
mirakon_warnings(bench_runner)
