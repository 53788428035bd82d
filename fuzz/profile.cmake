mirakon_add_fuzzer(fuzz_parse_any ${CMAKE_CURRENT_SOURCE_DIR}/parse_any_fuzz.cc mirakon_configgen)
mirakon_add_fuzzer(fuzz_bypass ${CMAKE_CURRENT_SOURCE_DIR}/bypass_fuzz.cc mirakon_runner)
