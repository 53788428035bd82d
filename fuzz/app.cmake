mirakon_add_fuzzer(fuzz_settings ${CMAKE_CURRENT_SOURCE_DIR}/settings_fuzz.cc mirakon_shell)
