add_executable(bench_configgen ${CMAKE_CURRENT_SOURCE_DIR}/generate_bench.cc)
target_link_libraries(bench_configgen PRIVATE mirakon_configgen benchmark::benchmark)
# The macOS profile and options are the tests' own fixtures.
target_include_directories(bench_configgen PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
mirakon_warnings(bench_configgen)
