// Thread safety: constants; any thread.
//
// The product's own names and texts, in one place for the shell to pass down.
#pragma once

#include <string>
#include <string_view>

namespace mirakon::app {

// The application's name as users see it.
inline constexpr std::string_view kAppName = "SorellVPN";

// The text of the administrator password dialog: the app needs administrator
// rights to create the virtual network interface (utun).
inline std::string AdminPrompt() { return std::string(kAppName) + " 需要管理员权限来创建虚拟网卡（utun）。"; }

}  // namespace mirakon::app
