mirakon_add_fuzzer(fuzz_scrub ${CMAKE_CURRENT_SOURCE_DIR}/scrub_fuzz.cc mirakon_report)
mirakon_add_fuzzer(fuzz_truncate_utf8 ${CMAKE_CURRENT_SOURCE_DIR}/truncate_utf8_fuzz.cc mirakon_report)
mirakon_add_fuzzer(fuzz_tail_file ${CMAKE_CURRENT_SOURCE_DIR}/tail_file_fuzz.cc mirakon_report)
