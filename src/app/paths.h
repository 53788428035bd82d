// Thread safety: pure functions; any thread.
//
// Where the product keeps its files: the per-user data folder and the install
// folder that holds the rule sets.
#pragma once

#include <string>
#include <string_view>

#include "platform/host.h"

namespace mirakon::app {

// The per-user data folder: ~/Library/Application Support/MirakonVPN on
// macOS; $XDG_DATA_HOME/MirakonVPN, else ~/.local/share/MirakonVPN on Linux.
std::string DataDir(platform::Os os, const platform::Environment& env);

// The folder that holds "rulesets": the bundle's Resources folder when
// <exe dir>/../Resources/rulesets exists, else the executable's folder.
std::string InstallDirFromExe(std::string_view exe);

// The core program: "sing-box" in the executable's folder. On Linux, where
// programs live in /usr/bin rather than beside each other, a folder without
// one sends the search to /usr/local/bin, then /usr/bin; never to the
// user's search path, since the core runs as root. Without any, the path
// beside the executable (whose absence the start reports). Paths are looked
// up below `root`; "" is the system's own root, tests give a folder.
std::string CoreBin(platform::Os os, std::string_view exe_dir, std::string_view root = "");

// The folder holding "rulesets": InstallDirFromExe, and on Linux, when
// neither the bundle's Resources nor the executable's folder holds them,
// /usr/local/share/mirakon-vpn, then /usr/share/mirakon-vpn; the
// executable's folder when none does. `root` as for CoreBin.
std::string InstallDir(platform::Os os, std::string_view exe, std::string_view root = "");

}  // namespace mirakon::app
