// Thread safety: any thread. PrepareCmd (on the task that starts the core)
// and StopProcess (on the task that stops it) share the stop file's path
// under stop_file_mu_.
//
// Runs the proxy core with administrator rights. The core needs them for its
// virtual network interface, and on macOS the launcher also points every
// network service's DNS at the core while it runs. A launcher turns the
// core's plain command into a privileged one and asks a running core to stop:
// through a stop file that the privileged script watches, or with SIGINT when
// the core runs directly because this program already is root.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "platform/process.h"

namespace mirakon::platform {

struct LauncherOptions {
  // Whether this program already runs as root; empty asks the effective user
  // id. Tests run as root and set this to reach the privileged path.
  std::function<bool()> is_root;
  // The process whose end makes the script stop the core; 0 is this process.
  int app_pid = 0;
  // Where to look for the script runner; nullopt uses PATH at the time of
  // the call.
  std::optional<std::string> search_path;
  // Leaves an old stop file in place (for showing a command without starting
  // it).
  bool keep_stop_file = false;
};

class Launcher {
 public:
  virtual ~Launcher() = default;

  // Rewrites the core's command in place. Unchanged when this program is
  // root, or when the arguments name no data folder ("-D" and a non-empty
  // folder after it; the last such pair counts). Otherwise removes the stop
  // file of that folder and replaces path and args by the privileged script
  // runner; env and the other fields stay as the caller set them.
  virtual void PrepareCmd(Command& cmd) = 0;

  // Asks the running core to stop: writes the stop file ("stop" and LF, mode
  // 0600; a failed write is not reported) when `process` is the script
  // runner of the launcher prepared last, and sends SIGINT otherwise.
  virtual void StopProcess(Process& process) = 0;
};

// The macOS variant: osascript runs the ten-line launcher script with
// administrator privileges; the script saves, overrides and restores the DNS
// servers of every enabled network service.
std::unique_ptr<Launcher> NewMacLauncher(LauncherOptions options = {});

// The Linux variant: pkexec runs a small script that starts the core, watches
// the same stop file and this program's process, and stops the core. DNS is
// left to the core, whose virtual interface takes the system's queries.
std::unique_ptr<Launcher> NewLinuxLauncher(LauncherOptions options = {});

// The variant for the system this program was built for.
std::unique_ptr<Launcher> NewHostLauncher(LauncherOptions options = {});

// `text` as an AppleScript string literal: backslashes doubled, double quotes
// escaped, enclosed in double quotes. Nothing else changes, line ends
// included.
std::string Asq(std::string_view text);

// The administrator prompt of the macOS variant.
inline constexpr std::string_view kAdminPrompt =
    "SorellVPN 需要管理员权限来创建虚拟网卡（utun）。";

// The parts both variants share: the root check, finding the data folder,
// the stop file and its path.
class StopFileLauncher : public Launcher {
 public:
  void PrepareCmd(Command& cmd) final EXCLUDES(stop_file_mu_);
  void StopProcess(Process& process) final EXCLUDES(stop_file_mu_);

 protected:
  // `runner` is the program that gains the rights ("osascript", "pkexec"),
  // looked up in the search path, else taken from `runner_fallback`.
  StopFileLauncher(LauncherOptions options, std::string runner, std::string runner_fallback);

  struct Launch {
    std::string data_dir;
    std::string log_path;
    std::string stop_path;
    int app_pid;
  };
  // The runner's arguments after its own path, for starting `core` as
  // `launch` says.
  virtual std::vector<std::string> RunnerArgs(const Command& core, const Launch& launch) const = 0;

 private:
  const LauncherOptions options_;
  const std::string runner_;
  const std::string runner_fallback_;

  Mutex stop_file_mu_;
  // The stop file of the launcher prepared last; never cleared.
  std::string stop_file_path_ GUARDED_BY(stop_file_mu_);
};

}  // namespace mirakon::platform
