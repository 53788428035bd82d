mirakon_add_fuzzer(fuzz_generate ${CMAKE_CURRENT_SOURCE_DIR}/generate_fuzz.cc mirakon_configgen)
