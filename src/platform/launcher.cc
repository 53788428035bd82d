#include "platform/launcher.h"

#include <signal.h>
#include <unistd.h>

#include <utility>

#include "base/files.h"

namespace mirakon::platform {

std::string Asq(std::string_view text) {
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

StopFileLauncher::StopFileLauncher(LauncherOptions options, std::string runner,
                                   std::string runner_fallback)
    : options_(std::move(options)),
      runner_(std::move(runner)),
      runner_fallback_(std::move(runner_fallback)) {}

void StopFileLauncher::PrepareCmd(Command& cmd) {
  // As root the core starts directly; nothing to wrap, no DNS to touch.
  bool root = options_.is_root ? options_.is_root() : ::geteuid() == 0;
  if (root) return;

  std::string data_dir;
  for (std::size_t i = 0; i + 1 < cmd.args.size(); ++i) {
    if (cmd.args[i] == "-D") data_dir = cmd.args[i + 1];
  }
  if (data_dir.empty()) return;

  Launch launch{
      .data_dir = data_dir,
      .log_path = files::Join(data_dir, "core.log"),
      .stop_path = files::Join(data_dir, ".stop"),
      .app_pid = options_.app_pid != 0 ? options_.app_pid : static_cast<int>(::getpid()),
  };
  // A stop file left from an earlier run would end the new core at once.
  if (!options_.keep_stop_file) ::unlink(launch.stop_path.c_str());

  std::vector<std::string> runner_args = RunnerArgs(cmd, launch);
  std::string search_path = options_.search_path ? *options_.search_path : SearchPathFromEnvironment();
  std::string runner = LookPath(runner_, search_path).value_or(runner_fallback_);

  cmd.path = runner;
  cmd.args.clear();
  cmd.args.push_back(std::move(runner));
  for (auto& a : runner_args) cmd.args.push_back(std::move(a));

  MutexLock lock(stop_file_mu_);
  stop_file_path_ = launch.stop_path;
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

}  // namespace mirakon::platform
