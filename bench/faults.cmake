# DNS after the app is killed while connected; needs the stand-in app and
# core and the test fakes, so it exists only in builds with tests.
if(TARGET mirakon-standin-app)
  add_executable(bench_faults ${CMAKE_CURRENT_SOURCE_DIR}/faults_bench.cc)
  target_link_libraries(bench_faults PRIVATE mirakon_process_fakes mirakon_net_fakes benchmark::benchmark_main)
  target_include_directories(bench_faults PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  add_dependencies(bench_faults mirakon-standin-app mirakon-standin-core)
  target_compile_definitions(bench_faults PRIVATE
    MIRAKON_STANDIN_CORE="$<TARGET_FILE:mirakon-standin-core>"
    MIRAKON_STANDIN_APP="$<TARGET_FILE:mirakon-standin-app>"
    MIRAKON_FAKES_DIR="${PROJECT_SOURCE_DIR}/tests/fakes")
  mirakon_warnings(bench_faults)
endif()
