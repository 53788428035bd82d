// Thread safety: constants; any thread.
//
// The product's own names, kept by the shell and handed down to the parts
// that need them. Whole user-visible texts may still spell the name out.
#pragma once

#include <string>
#include <string_view>

namespace mirakon::app {

// The application's name: tray name, tooltips, alert titles.
inline constexpr std::string_view kAppName = "SorellVPN";

// Reverse-domain identifier, as the macOS bundle's: the login entry's file
// name and label.
inline constexpr std::string_view kAppId = "com.mirakon.vpn";

// The text of the administrator password dialog: the app needs administrator
// rights to create the virtual network interface (utun).
inline std::string AdminPrompt() { return std::string(kAppName) + " 需要管理员权限来创建虚拟网卡（utun）。"; }

// Files and folders of the data folder that the shell names.
inline constexpr std::string_view kSettingsFile = "settings.json";
inline constexpr std::string_view kBypassFile = "bypass.txt";
inline constexpr std::string_view kRoutesFile = "routes.txt";
inline constexpr std::string_view kReportsFolder = "reports";
// Where a settings file that cannot be read is moved, so nothing is lost.
inline constexpr std::string_view kDamagedSettingsSuffix = ".bad";

// The core program, beside the executable.
inline constexpr std::string_view kCoreProgram = "sing-box";

}  // namespace mirakon::app
