# Warnings on for every target of ours; -Werror only where the caller asks
# for it (CI builds), so a new compiler's new warning never blocks a user.
option(MIRAKON_WERROR "Treat warnings as errors" OFF)
set(MIRAKON_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Woverloaded-virtual -Wimplicit-fallthrough
    # Option structs are filled with designated initializers; the rest stay default.
    -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  list(APPEND MIRAKON_WARNINGS -Wthread-safety)
endif()
if(MIRAKON_WERROR)
  list(APPEND MIRAKON_WARNINGS -Werror)
endif()

function(mirakon_warnings target)
  target_compile_options(${target} PRIVATE ${MIRAKON_WARNINGS})
endfunction()

# mirakon_add_library(NAME name SOURCES a.cc ... [PUBLIC lib ...] [PRIVATE lib ...])
# A static library of ours: headers reached as "part/file.h" from src/, our
# warnings on.
function(mirakon_add_library)
  cmake_parse_arguments(L "" "NAME" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  add_library(${L_NAME} STATIC ${L_SOURCES})
  target_include_directories(${L_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${L_NAME} PUBLIC ${L_PUBLIC} PRIVATE ${L_PRIVATE})
  mirakon_warnings(${L_NAME})
endfunction()
