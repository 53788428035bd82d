#include <string>
#include <string_view>
#include <vector>

#include "platform/launcher_internal.h"

namespace mirakon::platform {
namespace {

// Run by pkexec as root. pkexec passes arguments through untouched, so the
// values arrive as positional parameters and need no quoting: $1 root-owned
// folder, $2 the app's configuration, $3 its digest, $4 stop file, $5 this
// program's process id, then the core's command. After the checks it starts
// the core with this program's output pipe, which pkexec keeps, so the core's
// lines reach the caller as on a direct start; it never opens a file in the
// user's folder. Like the macOS script it ends the core when the stop file
// appears or when this program is gone. It leaves DNS alone: the core's
// virtual interface takes the system's queries itself, and there is no one
// tool to save and restore resolver settings across Linux systems.
constexpr char kLinuxHead[] =
    R"sh(S=$1; C=$2; H=$3; F=$4; A=$5; shift 5; set -f; umask 077)sh" "\n"
    R"sh(ours() { grep -q mirakon-launcher "/proc/$1/cmdline" 2>/dev/null; }; sha() { sha256sum; }; cleanup() { rm -f "$Y"; })sh" "\n";
constexpr char kLinuxStart[] = R"sh("$@" & P=$!)sh" "\n";

class LinuxLauncher final : public StopFileLauncher {
 public:
  explicit LinuxLauncher(LauncherOptions options)
      : StopFileLauncher(std::move(options), "pkexec", "/usr/bin/pkexec", kLinuxStateDir) {}

 private:
  std::vector<std::string> RunnerArgs(const Launch& launch) const override {
    std::string script = kLinuxHead;
    script += kRootChecks;
    script += kLinuxStart;
    script += kWatchCore;
    std::vector<std::string> args = {
        "/bin/sh", "-c", std::move(script), "mirakon-launcher",
        launch.state_dir, launch.config_path, launch.digest, launch.stop_path, std::to_string(launch.app_pid),
    };
    args.insert(args.end(), launch.core_args.begin(), launch.core_args.end());
    return args;
  }
};

}  // namespace

std::unique_ptr<Launcher> NewLinuxLauncher(LauncherOptions options) {
  return std::make_unique<LinuxLauncher>(std::move(options));
}

}  // namespace mirakon::platform
