mirakon_add_fuzzer(fuzz_route_decode ${CMAKE_CURRENT_SOURCE_DIR}/route_decode_fuzz.cc mirakon_runner)
mirakon_add_fuzzer(fuzz_core_log ${CMAKE_CURRENT_SOURCE_DIR}/core_log_fuzz.cc
                   mirakon_runner mirakon_report mirakon_platform)
