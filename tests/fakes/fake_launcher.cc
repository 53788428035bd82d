/*
 * Records what the runner asks of the launcher: the prepared commands with their digests, the stop
 * count and the repaired interface names, each handed back as a copy. The setters change how later
 * calls answer. Every member takes mu_ except RefusalReason, which reads only its argument.
 */
#include "fakes/fake_launcher.h"

#include <csignal>

namespace mirakon::fakes {

Status FakeLauncher::PrepareCmd(platform::Command& cmd, std::string_view config_digest) {
  MutexLock lock(mu_);
  // When an error is set, nothing is recorded, so Prepared lists only the calls that succeeded.
  if (prepare_error_) return Error(*prepare_error_);
  prepared_.push_back({cmd, std::string(config_digest)});
  return OkStatus();
}

void FakeLauncher::StopProcess(platform::Process& process) {
  {
    MutexLock lock(mu_);
    ++stops_;
  }
  (void)process.Signal(SIGINT);
}

std::optional<std::string> FakeLauncher::PrivilegedWorkDir() const {
  MutexLock lock(mu_);
  return work_dir_;
}

std::optional<std::string> FakeLauncher::RefusalReason(std::string_view line) const {
  if (!line.starts_with(kRefusalMarker)) return std::nullopt;
  // For example, "fake-launcher: refused: no admin" yields "no admin".
  return std::string(line.substr(kRefusalMarker.size()));
}

Result<platform::RepairOutcome> FakeLauncher::Repair(std::string_view tun_name) {
  MutexLock lock(mu_);
  // The name is recorded even when the set result is an error.
  repairs_.emplace_back(tun_name);
  return repair_result_;
}

void FakeLauncher::SetRepairResult(Result<platform::RepairOutcome> result) {
  MutexLock lock(mu_);
  repair_result_ = std::move(result);
}

std::vector<std::string> FakeLauncher::Repairs() const {
  MutexLock lock(mu_);
  return repairs_;
}

void FakeLauncher::SetWorkDir(std::optional<std::string> dir) {
  MutexLock lock(mu_);
  work_dir_ = std::move(dir);
}

void FakeLauncher::SetPrepareError(std::optional<std::string> text) {
  MutexLock lock(mu_);
  prepare_error_ = std::move(text);
}

std::vector<PreparedCommand> FakeLauncher::Prepared() const {
  MutexLock lock(mu_);
  return prepared_;
}

int FakeLauncher::Stops() const {
  MutexLock lock(mu_);
  return stops_;
}

}  // namespace mirakon::fakes
