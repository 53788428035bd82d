if(MIRAKON_TRAY)
  # Not a benchmark itself: the minimal tray program bench/budget compares
  # the app with.
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  add_executable(bench_tray_floor ${CMAKE_CURRENT_SOURCE_DIR}/tray_floor.cc)
  target_link_libraries(bench_tray_floor PRIVATE Qt6::Widgets)
  mirakon_warnings(bench_tray_floor)
endif()
