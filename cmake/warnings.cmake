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
