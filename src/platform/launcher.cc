#include "platform/launcher.h"

#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <utility>

#include "base/files.h"
#include "platform/launcher_internal.h"

namespace mirakon::platform {
namespace {

// One line per step; see kRootChecks in launcher_internal.h.
//  1 refuse prints the marker line and exits with the refusal status.
//  2 the root-owned folder: created 0700 if missing; it must be a folder
//    owned by root with mode 0700, and its path must hold no link, or a user
//    could have made it or could swap it.
//  3 one launch at a time: the lock holds the owner's process id; a lock
//    whose owner is gone (or not a launcher script, as after a reboot) is
//    stale; a live owner gets 10 s to finish its clean-up.
//  4 the core's working folder and the private configuration's path.
//  5 copy the configuration, never through a link and at most 1 MiB.
//  6 run only what the app wrote: the digest of the copy must match.
//  7-8 the core program: an absolute path to a regular file, neither it nor
//    its folder writable by group or others.
constexpr char kRootChecksText[] =
    R"sh(refuse() { printf 'mirakon-launcher refused: %s\n' "$1" >&2; exit 78; })sh" "\n"
    R"sh([ -d "$S" ] || mkdir -m 700 "$S" 2>/dev/null; { [ "$(cd -P "$S" 2>/dev/null && pwd -P)" = "$S" ] && find "$S" -prune -type d -user 0 -perm 700 2>/dev/null | grep -q .; } || refuse "unsafe root folder $S")sh" "\n"
    R"sh(K="$S/lock"; i=0; while ! mkdir "$K" 2>/dev/null; do [ "$i" -lt 10 ] || refuse "an earlier launch is still running"; o=$(cat "$K/pid" 2>/dev/null); if { [ -n "$o" ] && ! ours "$o"; } || { [ -z "$o" ] && [ "$i" -ge 2 ]; }; then rm -rf "$K"; else sleep 1; fi; i=$((i+1)); done; echo "$$" >"$K/pid"; trap 'cleanup; rm -rf "$K"' EXIT)sh" "\n"
    R"sh(W="$S/core"; Y="$S/config.json"; [ -d "$W" ] || mkdir -m 700 "$W" || refuse "cannot create $W")sh" "\n"
    R"sh(rm -f "$Y"; { [ -f "$C" ] && [ ! -L "$C" ] && dd if="$C" of="$Y" bs=65536 count=16 2>/dev/null; } || refuse "cannot read the configuration $C")sh" "\n"
    R"sh([ "$(sha <"$Y" | cut -c1-64)" = "$H" ] || refuse "the configuration changed after it was written")sh" "\n"
    R"sh(case $1 in /*) ;; *) refuse "the core program's path is not absolute: $1" ;; esac; [ -f "$1" ] && [ ! -L "$1" ] || refuse "the core program is not a regular file: $1")sh" "\n"
    R"sh(X=${1%/*}; [ -n "$X" ] || X=/; ! find -H "$1" "$X" -prune \( -perm -020 -o -perm -002 \) 2>/dev/null | grep -q . || refuse "the core program or its folder is writable by others: $1")sh" "\n";

// The core's command line names its working folder after "-D" ("$S/core"
// with the folder as PrepareCmd gives it), and so does the Linux script's.
// Read into a variable first: a grep on ps's output would find its own
// argument.
constexpr char kRefuseWhileCoreRunsText[] =
    R"sh(c=$(ps -A -ww -o args= 2>/dev/null); case $c in *"-D $S/core"*) refuse "a core started by the launcher is still running" ;; esac)sh" "\n";

// A core that ignores SIGTERM must not keep DNS pointed at it: SIGKILL after
// 5 s, then the caller's clean-up runs. Idle, the script looks once a second;
// once it has asked the core to end it looks every 0.1 s (fifty times for the
// 5 s), since a disconnect waits for that end and most cores end at once:
// a one-second look there would add a second to every disconnect.
constexpr char kWatchCoreText[] =
    R"sh(while kill -0 "$P" 2>/dev/null; do if [ -e "$F" ] || ! kill -0 "$A" 2>/dev/null; then kill "$P" 2>/dev/null; i=0; while kill -0 "$P" 2>/dev/null && [ "$i" -lt 50 ]; do sleep 0.1; i=$((i+1)); done; kill -9 "$P" 2>/dev/null; break; fi; sleep 1; done; wait "$P")sh" "\n";

bool IsHexDigest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The value after the last `flag` that has one; empty when none.
std::string LastValue(const std::vector<std::string>& args, std::string_view flag) {
  std::string value;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == flag) value = args[i + 1];
  }
  return value;
}

constexpr std::string_view kRootChecksView = kRootChecksText;
// Lines 1-3 (refuse, the folder, the lock) end where the working folder's
// line starts.
constexpr std::size_t kRootLockEnd = kRootChecksView.find("W=\"$S/core\"");
static_assert(kRootLockEnd != std::string_view::npos && kRootLockEnd > 0 &&
              kRootChecksView[kRootLockEnd - 1] == '\n');

// What the repair's last line says, or an error when it says something else.
Result<RepairOutcome> ParseRepairLine(std::string_view rest) {
  RepairOutcome outcome;
  if (rest == "nothing") return outcome;
  constexpr std::string_view kRestored = "restored ";
  constexpr std::string_view kRemoved = "removed ";
  if (rest.starts_with(kRestored)) {
    std::string_view number = rest.substr(kRestored.size());
    if (number.empty() || number.size() > 6) return Error("network repair: unexpected count");
    int n = 0;
    for (char c : number) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return Error("network repair: unexpected count");
      n = n * 10 + (c - '0');
    }
    outcome.restored_services = n;
    return outcome;
  }
  if (rest.starts_with(kRemoved) && rest.size() > kRemoved.size()) {
    outcome.removed_interface = std::string(rest.substr(kRemoved.size()));
    return outcome;
  }
  return Error("network repair: unexpected answer");
}

}  // namespace

const std::string_view kRootChecks = kRootChecksView;
const std::string_view kRootLock = kRootChecksView.substr(0, kRootLockEnd);
const std::string_view kCoreChecks = kRootChecksView.substr(kRootLockEnd);
const std::string_view kRefuseWhileCoreRuns = kRefuseWhileCoreRunsText;
const std::string_view kWatchCore = kWatchCoreText;

std::string AppleScriptQuote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

StopFileLauncher::StopFileLauncher(LauncherOptions options, std::string runner, std::string runner_fallback,
                                   std::string_view default_state_dir)
    : options_(std::move(options)),
      runner_(std::move(runner)),
      runner_fallback_(std::move(runner_fallback)),
      default_state_dir_(default_state_dir) {}

bool StopFileLauncher::IsRoot() const { return options_.is_root ? options_.is_root() : ::geteuid() == 0; }

std::string StopFileLauncher::StateDir() const { return options_.state_dir.value_or(default_state_dir_); }

std::string StopFileLauncher::RunnerPath() const {
  std::string search_path = options_.search_path ? *options_.search_path : SearchPathFromEnvironment();
  return LookPath(runner_, search_path).value_or(runner_fallback_);
}

std::optional<std::string> StopFileLauncher::PrivilegedWorkDir() const {
  if (IsRoot()) return std::nullopt;
  return files::Join(StateDir(), "core");
}

Status StopFileLauncher::PrepareCmd(Command& cmd, std::string_view config_digest) {
  // As root the core starts directly; nothing to wrap, no DNS to touch.
  if (IsRoot()) return OkStatus();

  const std::string data_dir = LastValue(cmd.args, "-D");
  if (data_dir.empty()) return OkStatus();
  // The root script runs in another working folder: a relative path would
  // name other files there.
  if (data_dir.front() != '/') return Error("data folder is not an absolute path: " + data_dir);
  const std::string config = LastValue(cmd.args, "-c");
  if (config.empty()) return Error("core command names no configuration (-c)");
  if (config.front() != '/') return Error("configuration path is not absolute: " + config);
  if (!IsHexDigest(config_digest)) return Error("configuration digest is not 64 hex digits");

  const std::string state_dir = StateDir();
  Launch launch{
      .state_dir = state_dir,
      .config_path = config,
      .digest = Lower(config_digest),
      .log_path = files::Join(data_dir, "core.log"),
      .stop_path = files::Join(data_dir, ".stop"),
      .app_pid = options_.app_pid != 0 ? options_.app_pid : static_cast<int>(::getpid()),
      .user_id = static_cast<int>(::getuid()),
      .core_args = cmd.args.empty() ? std::vector<std::string>{cmd.path} : cmd.args,
  };
  for (std::size_t i = 1; i + 1 < launch.core_args.size(); ++i) {
    if (launch.core_args[i] == "-c") launch.core_args[i + 1] = files::Join(state_dir, "config.json");
    if (launch.core_args[i] == "-D") launch.core_args[i + 1] = files::Join(state_dir, "core");
  }
  // A stop file left from an earlier run would end the new core at once. The
  // root side never deletes it: that would be a root write in the user's
  // folder.
  if (!options_.keep_stop_file) ::unlink(launch.stop_path.c_str());

  std::vector<std::string> runner_args = RunnerArgs(launch);
  std::string runner = RunnerPath();

  cmd.path = runner;
  cmd.args.clear();
  cmd.args.push_back(std::move(runner));
  for (auto& a : runner_args) cmd.args.push_back(std::move(a));

  MutexLock lock(stop_file_mu_);
  stop_file_path_ = launch.stop_path;
  return OkStatus();
}

void StopFileLauncher::StopProcess(Process& process) {
  std::string stop_path;
  {
    MutexLock lock(stop_file_mu_);
    stop_path = stop_file_path_;
  }
  const std::string& path = process.command().path;
  std::string_view base = path;
  if (std::size_t slash = base.rfind('/'); slash != std::string_view::npos) base.remove_prefix(slash + 1);

  if (!stop_path.empty() && base == runner_) {
    // The script runs as root and cannot be signalled; it polls for this
    // file. A failed write leaves the caller's kill after its time-out.
    (void)files::Write(stop_path, "stop\n", 0600);
    return;
  }
  (void)process.Signal(SIGINT);
}

Result<RepairOutcome> StopFileLauncher::Repair(std::string_view tun_name) {
  // As root there is no one to ask: the same script runs directly.
  const bool as_root = IsRoot();
  Result<std::vector<std::string>> args = RepairArgs(StateDir(), tun_name, as_root);
  if (!args) return args.error();
  Command cmd;
  if (as_root) {
    cmd.path = args->front();
    cmd.args = std::move(*args);
  } else {
    cmd.path = RunnerPath();
    cmd.args.push_back(cmd.path);
    cmd.args.insert(cmd.args.end(), args->begin(), args->end());
  }
  auto started = Process::Start(std::move(cmd));
  if (!started) return Error::Wrap(started.error(), "network repair did not start: " + started.error().text());
  Process& process = **started;

  std::optional<std::string> refusal;
  std::optional<std::string> answer;
  std::string last;
  if (std::unique_ptr<LineReader> reader = process.TakeOutput()) {
    std::string line;
    while (reader->Next(line)) {
      if (!refusal) refusal = RefusalReason(line);
      // The script runner may hand the script's output back with CR line
      // ends.
      for (std::size_t cr; (cr = line.find('\r')) != std::string::npos;) line[cr] = '\n';
      std::string_view rest = line;
      if (std::size_t at = rest.find(kRepairMarker); at != std::string_view::npos &&
                                                     (at == 0 || rest[at - 1] == '\n')) {
        rest = rest.substr(at + kRepairMarker.size());
        answer = std::string(rest.substr(0, rest.find('\n')));
      }
      if (!line.empty()) last = line;
    }
  }
  Result<ExitStatus> status = process.Wait();
  if (refusal) return Error("network repair refused: " + *refusal);
  if (!status) return status.error();
  if (!status->success() || !answer) {
    std::string text = "network repair failed (" + status->Text() + ")";
    if (!last.empty()) text += ": " + last;
    return Error(text);
  }
  return ParseRepairLine(*answer);
}

std::optional<std::string> StopFileLauncher::RefusalReason(std::string_view line) const {
  // The script's own line, as pkexec passes standard error through; or
  // osascript's report of the failed script: "0:N: execution error: TEXT
  // (78)", where TEXT is the script's standard error with line ends turned
  // into CRs.
  std::string_view rest;
  bool wrapped = false;
  if (line.starts_with(kRefusalMarker)) {
    rest = line.substr(kRefusalMarker.size());
  } else {
    constexpr std::string_view kExecError = "execution error: ";
    std::size_t at = line.find(kExecError);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view text = line.substr(at + kExecError.size());
    std::size_t marker = text.find(kRefusalMarker);
    while (marker != std::string_view::npos && marker != 0 && text[marker - 1] != '\r') {
      marker = text.find(kRefusalMarker, marker + 1);
    }
    if (marker == std::string_view::npos) return std::nullopt;
    rest = text.substr(marker + kRefusalMarker.size());
    wrapped = true;
  }
  if (std::size_t cr = rest.find('\r'); cr != std::string_view::npos) {
    rest = rest.substr(0, cr);
  } else if (wrapped && rest.ends_with(")")) {
    std::size_t open = rest.rfind(" (");
    if (open != std::string_view::npos) {
      std::string_view number = rest.substr(open + 2, rest.size() - open - 3);
      bool digits = !number.empty();
      for (char c : number) digits = digits && (std::isdigit(static_cast<unsigned char>(c)) || c == '-');
      if (digits) rest = rest.substr(0, open);
    }
  }
  if (rest.empty()) return "the privileged launcher refused to start the core";
  return std::string(rest);
}

}  // namespace mirakon::platform
