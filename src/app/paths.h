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

}  // namespace mirakon::app
