// Thread safety: pure functions; any thread.
//
// What the program needs to know about where it runs: which OS it was built
// for, where it was started from, and where its per-user files live.
#pragma once

#include <string>
#include <string_view>

namespace mirakon::platform {

enum class Os { kMacOS, kLinux };

// The OS this program was built for.
Os HostOs();

// The platform word the core configuration and reports use: "darwin" on
// macOS, "linux" on Linux.
std::string_view PlatformWord(Os os);

// The path the system handed to the new process (not argv[0], links not
// resolved); empty when the system does not say.
std::string RawExecutablePath();

// Start-up rule for the executable path: a relative `raw` is put behind the
// working directory, without a leading "./" when the path is longer than two
// characters; with no working directory it stays relative.
std::string AbsoluteExecutablePath(std::string_view raw, std::string_view cwd);

// The folder that holds "rulesets": the bundle's Resources folder when
// <exe dir>/../Resources/rulesets exists, else the executable's folder.
std::string InstallDirFromExe(std::string_view exe);

struct Environment {
  std::string home;            // $HOME; empty when unset
  std::string xdg_data_home;   // $XDG_DATA_HOME; empty when unset
};

Environment ReadEnvironment();

// The per-user data folder: ~/Library/Application Support/MirakonVPN on
// macOS; $XDG_DATA_HOME/MirakonVPN, else ~/.local/share/MirakonVPN on Linux.
std::string DataDir(Os os, const Environment& env);

}  // namespace mirakon::platform
