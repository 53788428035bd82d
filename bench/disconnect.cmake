# Disconnect through the launcher on the fake tools; needs the stand-in core
# and the test fakes, so it exists only in builds with tests.
if(TARGET mirakon-standin-core)
  add_executable(bench_disconnect ${CMAKE_CURRENT_SOURCE_DIR}/disconnect_bench.cc)
  target_link_libraries(bench_disconnect PRIVATE mirakon_runner mirakon_platform mirakon_net_fakes mirakon_process_fakes
                        benchmark::benchmark_main)
  target_include_directories(bench_disconnect PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  add_dependencies(bench_disconnect mirakon-standin-core)
  target_compile_definitions(bench_disconnect PRIVATE
    MIRAKON_STANDIN_CORE="$<TARGET_FILE:mirakon-standin-core>"
    MIRAKON_FAKES_DIR="${PROJECT_SOURCE_DIR}/tests/fakes")
  mirakon_warnings(bench_disconnect)
endif()
