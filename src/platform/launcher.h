// Thread safety: any thread. PrepareCmd (on the task that starts the core)
// and StopProcess (on the task that stops it) share the stop file's path
// under the launcher's own mutex.
//
// Runs the proxy core with administrator rights. The core needs them for its
// virtual network interface, and on macOS the launcher also points every
// network service's DNS at the core while it runs. A launcher turns the
// core's plain command into a privileged one and asks a running core to stop:
// through a stop file that the privileged script watches, or with SIGINT when
// the core runs directly because this program already is root.
//
// The privileged script trusts nothing this user's other programs can change:
// everything it writes or runs on lives in a root-owned folder, the core runs
// on a private copy of its configuration whose SHA-256 must match the one the
// app wrote, and the core program must not be writable by group or others.
// When it will not start the core it says why in one line (RefusalReason).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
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
  // The text of the administrator password dialog (macOS).
  std::string admin_prompt;
  // The root-owned folder; nullopt = this system's fixed folder
  // (kMacStateDir, kLinuxStateDir). For tests and mirakon-diag only; never
  // read from the environment or a user-writable file.
  std::optional<std::string> state_dir;
  // The installed Linux helper: nullopt = this build's fixed path
  // (kLinuxHelperPath), empty = none (the script text is passed instead).
  // For tests only; never read from the environment.
  std::optional<std::string> linux_helper;
};

// The root-owned folders: the DNS backup in them must survive a reboot, as
// the system's DNS settings do.
inline constexpr std::string_view kMacStateDir = "/Library/Application Support/MirakonVPN";
inline constexpr std::string_view kLinuxStateDir = "/var/lib/mirakon-vpn";

// Where the Linux package installs the launcher script as a root-owned
// program with a polkit action of its own (the build setting
// MIRAKON_LINUX_HELPER).
extern const std::string_view kLinuxHelperPath;
// The program the installed helper runs on its copy of the configuration
// before it starts the core (the build setting MIRAKON_LINUX_CONFIG_CHECK).
extern const std::string_view kLinuxConfigCheckPath;
// What a network repair did.
struct RepairOutcome {
  // Network services whose DNS servers were put back from the launcher's
  // backup (macOS); 0 when there was no backup.
  int restored_services = 0;
  // The leftover virtual interface that was removed (Linux); empty when none
  // was left.
  std::string removed_interface;
};

class Launcher {
 public:
  virtual ~Launcher() = default;

  // Rewrites the core's command in place. Unchanged (and OK) when this
  // program is root, or when the arguments name no data folder ("-D" and a
  // non-empty folder after it; the last such pair counts). Otherwise removes
  // the stop file of that folder and replaces path and args by the
  // privileged script runner; env and the other fields stay as the caller set
  // them. The core then runs on a private copy of the configuration named
  // after "-c" whose digest is `config_digest` (lower-case hex SHA-256 of the
  // bytes the app wrote), in PrivilegedWorkDir().
  // Fails, leaving `cmd` unchanged, when the privileged path would be taken
  // and the data folder or the configuration path is not absolute, no
  // configuration is named, or the digest is not 64 hex digits.
  virtual Status PrepareCmd(Command& cmd, std::string_view config_digest) = 0;

  // Asks the running core to stop: writes the stop file ("stop" and LF, mode
  // 0600; a failed write is not reported) when `process` is the script
  // runner of the launcher prepared last, and sends SIGINT otherwise.
  virtual void StopProcess(Process& process) = 0;

  // The folder the core will work in (its -D; cache.db lives there) when the
  // next PrepareCmd goes through the privileged script; nullopt when the
  // core runs directly because this program is root.
  virtual std::optional<std::string> PrivilegedWorkDir() const = 0;

  // When `line` (one output line of a process this launcher prepared, as
  // read from its joined stdout/stderr pipe; osascript may wrap it, e.g.
  // "execution error: ... (N)") announces that the root side refused to
  // start the core, the reason; else nullopt.
  virtual std::optional<std::string> RefusalReason(std::string_view line) const = 0;

  // Undoes what a launch that never finished (a crash, a power loss) left
  // behind, with the same administrator prompt as a launch. macOS: puts the
  // DNS servers back from the backup in the root-owned folder with the
  // launch's own restore steps, then flushes the DNS caches. Linux: removes
  // the virtual interface `tun_name` (the one the core's configuration
  // names) when it is still there and carries the core's address. Blocks
  // until the privileged side has finished (the password dialog included).
  // Fails, changing nothing, while a core started through this launcher
  // still runs, when `tun_name` is not a plain interface name (Linux), when
  // the password is refused, or with the root side's refusal reason.
  // REQUIRES: not on the UI thread.
  virtual Result<RepairOutcome> Repair(std::string_view tun_name) = 0;
};

// The macOS variant: osascript runs the launcher script with administrator
// privileges; the script saves, overrides and restores the DNS servers of
// every enabled network service, and a writer with the user's identity
// appends the core's output to core.log.
std::unique_ptr<Launcher> NewMacLauncher(LauncherOptions options = {});

// The Linux variant: pkexec runs a small script that starts the core, watches
// the same stop file and this program's process, and stops the core. pkexec
// keeps standard output, so the core's output reaches the caller's pipe. DNS
// is left to the core, whose virtual interface takes the system's queries.
// When the package's helper is installed (kLinuxHelperPath, a file only root
// could have written), pkexec runs it with the values as arguments, and
// polkit keeps the authorization for a few minutes; otherwise (a development
// build) pkexec runs /bin/sh with the script text.
std::unique_ptr<Launcher> NewLinuxLauncher(LauncherOptions options = {});

// The variant for the system this program was built for (chosen in host.cc).
std::unique_ptr<Launcher> NewHostLauncher(LauncherOptions options = {});

}  // namespace mirakon::platform
