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
//
// With "repair" as $1 the same script runs in its second mode: $2 the
// root-owned folder, $3 the core's interface name. Under the same folder
// checks and lock, and only while no core of ours runs, it removes that
// interface if it is still there as a tun device with the core's address,
// and says so in one line (kRepairMarker).
constexpr char kLinuxHead[] =
    R"sh(if [ "$1" = repair ]; then M=repair; S=$2; N=$3; else M=run; S=$1; C=$2; H=$3; F=$4; A=$5; shift 5; fi; set -f; umask 077)sh" "\n"
    R"sh(ours() { grep -q mirakon-launcher "/proc/$1/cmdline" 2>/dev/null; }; sha() { sha256sum; }; cleanup() { rm -f "$Y"; })sh" "\n";
// Opens the repair mode's branch; kRefuseWhileCoreRuns and kLinuxRepairEnd
// follow.
constexpr char kLinuxRepair[] =
    R"sh(if [ "$M" = repair ]; then [ $# -eq 3 ] || refuse "repair takes the root folder and an interface name"; case $N in '' | . | .. | -* | *[!A-Za-z0-9_.-]*) refuse "not an interface name: $N" ;; esac; [ ${#N} -le 15 ] || refuse "not an interface name: $N")sh" "\n";
constexpr char kLinuxRepairEnd[] =
    R"sh(if ip -d -o link show dev "$N" 2>/dev/null | grep -q ' tun type tun ' && ip -4 -o addr show dev "$N" 2>/dev/null | grep -qF ' inet 172.19.0.1/'; then ip link delete dev "$N" || refuse "cannot remove the interface $N"; echo "mirakon-repair: removed $N"; else echo 'mirakon-repair: nothing'; fi; exit 0; fi)sh" "\n";
constexpr char kLinuxStart[] = R"sh("$@" & P=$!)sh" "\n";

// The whole script, both modes.
std::string LinuxScript() {
  std::string script = kLinuxHead;
  script += kRootLock;
  script += kLinuxRepair;
  script += kRefuseWhileCoreRuns;
  script += kLinuxRepairEnd;
  script += kCoreChecks;
  script += kLinuxStart;
  script += kWatchCore;
  return script;
}

// Checked here too, so a bad name never reaches the password prompt; the
// script checks it again.
bool IsInterfaceName(std::string_view name) {
  if (name.empty() || name.size() > 15 || name == "." || name == ".." || name.front() == '-') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

class LinuxLauncher final : public StopFileLauncher {
 public:
  explicit LinuxLauncher(LauncherOptions options)
      : StopFileLauncher(std::move(options), "pkexec", "/usr/bin/pkexec", kLinuxStateDir) {}

 private:
  std::vector<std::string> RunnerArgs(const Launch& launch) const override {
    std::vector<std::string> args = {
        "/bin/sh", "-c", LinuxScript(), "mirakon-launcher",
        launch.state_dir, launch.config_path, launch.digest, launch.stop_path, std::to_string(launch.app_pid),
    };
    args.insert(args.end(), launch.core_args.begin(), launch.core_args.end());
    return args;
  }

  Result<std::vector<std::string>> RepairArgs(const std::string& state_dir, std::string_view tun_name,
                                              bool /*as_root*/) const override {
    if (!IsInterfaceName(tun_name)) return Error("not an interface name: " + std::string(tun_name));
    // pkexec's arguments are a whole command line already; as root it runs
    // without pkexec.
    return std::vector<std::string>{
        "/bin/sh", "-c", LinuxScript(), "mirakon-launcher", "repair", state_dir, std::string(tun_name),
    };
  }
};

}  // namespace

std::unique_ptr<Launcher> NewLinuxLauncher(LauncherOptions options) {
  return std::make_unique<LinuxLauncher>(std::move(options));
}

}  // namespace mirakon::platform
