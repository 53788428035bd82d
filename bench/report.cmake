add_executable(bench_report ${CMAKE_CURRENT_SOURCE_DIR}/report_bench.cc)
target_link_libraries(bench_report PRIVATE mirakon_report benchmark::benchmark_main)
target_include_directories(bench_report PRIVATE ${PROJECT_SOURCE_DIR}/src)
mirakon_warnings(bench_report)
