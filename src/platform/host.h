// Thread safety: pure functions; any thread.
//
// What the program needs to know about where it runs: which OS it was built
// for, where it was started from and what its environment says. host.cc is
// the one file that picks platform variants (the only platform #if), so the
// host launcher is chosen here too.
#pragma once

#include <string>
#include <string_view>

namespace mirakon::platform {

enum class Os { kMacOS, kLinux };

// The OS this program was built for.
Os HostOs();

// The word for the processor architecture this program was built for, as
// reports name it: "amd64", "arm64" (Apple silicon), "386", "arm", ...
std::string_view ArchWord();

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

struct Environment {
  std::string home;            // $HOME; empty when unset
  std::string xdg_data_home;   // $XDG_DATA_HOME; empty when unset
  std::string xdg_config_home; // $XDG_CONFIG_HOME; empty when unset
};

Environment ReadEnvironment();

}  // namespace mirakon::platform
