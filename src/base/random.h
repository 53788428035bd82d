// Thread safety: any thread.
#pragma once

#include <cstddef>
#include <string>

namespace mirakon {

// `n` bytes from the system's secure random source (getentropy). Aborts the
// process if the kernel cannot supply them: a predictable credential is worse
// than no connection.
std::string SecureRandomBytes(std::size_t n);

}  // namespace mirakon
