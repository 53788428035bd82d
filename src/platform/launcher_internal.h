// Thread safety: as launcher.h; AppleScriptQuote is a pure function.
//
// What the launcher variants share and nothing else uses: AppleScript
// quoting, the root-side checks common to both scripts, and the stop-file
// base class.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "platform/launcher.h"

namespace mirakon::platform {

// `text` as an AppleScript string literal: backslashes doubled, double quotes
// escaped, enclosed in double quotes. Nothing else changes, line ends
// included.
std::string AppleScriptQuote(std::string_view text);

// The start of the one line the root side prints on standard error when it
// will not start the core, before the reason; it then exits with
// kRefusedStatus.
inline constexpr std::string_view kRefusalMarker = "mirakon-launcher refused: ";
inline constexpr int kRefusedStatus = 78;

// Shell text both scripts run as root before the core starts. It expects
// S (root-owned folder), C (the app's configuration), H (its digest), the
// functions ours PID (is PID a launcher script?) and sha (SHA-256 of standard
// input, hex first), and the core's command in "$@". It defines refuse, makes
// sure S is a real root-only folder, takes S/lock (waiting up to 10 s for an
// earlier launch to finish, released at exit), copies the configuration to Y
// and checks its digest, and checks the core program. W is the core's
// working folder.
extern const std::string_view kRootChecks;
// The first part of kRootChecks, all a network repair needs: refuse, the
// root-owned folder and the lock. kRootChecks is kRootLock followed by
// kCoreChecks (the copy of the configuration and the core program).
extern const std::string_view kRootLock;
extern const std::string_view kCoreChecks;

// Shell text that refuses while a core started with the working folder
// under S still runs (its "-D" names it): a repair must not undo what a
// running core relies on.
extern const std::string_view kRefuseWhileCoreRuns;

// The start of the one line a network repair prints on standard output
// when it has finished: "restored N" (services whose DNS came back),
// "removed NAME" (an interface) or "nothing".
inline constexpr std::string_view kRepairMarker = "mirakon-repair: ";

// Shell text that stops the core P on the stop file F or when the
// application's process A is gone: SIGTERM, then SIGKILL if it still runs
// 5 s later; then waits for it.
extern const std::string_view kWatchCore;

// The Linux launcher's script as the package installs it: an executable file
// whose root-owned folder is fixed as `state_dir` (REQUIRES: absolute) and
// which checks every argument, since while polkit keeps an authorization any
// program of the session may run it. Before the core starts it runs
// `config_check` (REQUIRES: an absolute path only root can write) as
// `config_check STATE_DIR COPY` on its root-owned copy of the configuration,
// and refuses unless that exits 0, with the first line it printed as the
// reason. It takes the arguments the script text takes after its folder.
std::string LinuxHelperScript(std::string_view state_dir, std::string_view config_check);

// Whether `path` names a helper only root could have written: an absolute
// path to a regular file owned by root and not writable by group or others,
// no link on the way, and every folder above it owned by root and not
// writable by group or others unless sticky.
bool IsRootOwnedHelper(const std::string& path);

// The parts both variants share: the root check, finding the data folder,
// the stop file and its path, and the argument checks.
class StopFileLauncher : public Launcher {
 public:
  Status PrepareCmd(Command& cmd, std::string_view config_digest) final EXCLUDES(stop_file_mu_);
  void StopProcess(Process& process) final EXCLUDES(stop_file_mu_);
  Result<RepairOutcome> Repair(std::string_view tun_name) final;
  std::optional<std::string> PrivilegedWorkDir() const final;
  std::optional<std::string> RefusalReason(std::string_view line) const final;

 protected:
  // `runner` is the program that gains the rights ("osascript", "pkexec"),
  // looked up in the search path, else taken from `runner_fallback`;
  // `default_state_dir` is the system's root-owned folder.
  StopFileLauncher(LauncherOptions options, std::string runner, std::string runner_fallback,
                   std::string_view default_state_dir);

  struct Launch {
    std::string state_dir;
    std::string config_path;  // the app's configuration, copied by root
    std::string digest;       // lower-case hex
    std::string log_path;
    std::string stop_path;
    int app_pid;
    int user_id;
    // The core's command with every "-c" value replaced by the private copy
    // and every "-D" value by the working folder; program path first.
    std::vector<std::string> core_args;
  };
  // The runner's arguments after its own path, for starting the core as
  // `launch` says.
  virtual std::vector<std::string> RunnerArgs(const Launch& launch) const = 0;
  // The arguments for a network repair with the root-owned folder
  // `state_dir`: after the runner's own path, or, `as_root`, a whole
  // command line starting with its program. Fails when `tun_name` is not
  // acceptable to the variant.
  virtual Result<std::vector<std::string>> RepairArgs(const std::string& state_dir, std::string_view tun_name,
                                                      bool as_root) const = 0;

  const LauncherOptions& options() const { return options_; }

 private:
  bool IsRoot() const;
  std::string StateDir() const;
  std::string RunnerPath() const;

  const LauncherOptions options_;
  const std::string runner_;
  const std::string runner_fallback_;
  const std::string default_state_dir_;

  Mutex stop_file_mu_;
  // The stop file of the launcher prepared last; never cleared.
  std::string stop_file_path_ GUARDED_BY(stop_file_mu_);
};

}  // namespace mirakon::platform
