// Thread safety: any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mirakon {

// `n` bytes from the system's secure random source (getrandom(2)). Aborts the
// process if the kernel cannot supply them: a predictable credential is worse
// than no connection.
std::string SecureRandomBytes(std::size_t n);

// Lower-case hexadecimal of `bytes`.
std::string Hex(std::string_view bytes);

}  // namespace mirakon
