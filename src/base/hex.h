// Thread safety: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace mirakon {

// Lower-case hexadecimal of `bytes`, two digits per byte.
std::string Hex(std::string_view bytes);

}  // namespace mirakon
