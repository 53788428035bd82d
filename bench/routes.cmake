add_executable(bench_routes ${CMAKE_CURRENT_SOURCE_DIR}/routes_bench.cc)
target_link_libraries(bench_routes PRIVATE mirakon_runner benchmark::benchmark_main)
target_include_directories(bench_routes PRIVATE ${PROJECT_SOURCE_DIR}/src)
mirakon_warnings(bench_routes)
