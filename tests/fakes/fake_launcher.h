// Thread safety: any thread.
//
// A launcher that records what the runner asks of it and starts the core
// directly: PrepareCmd leaves the command as it is (or fails as told),
// StopProcess sends SIGINT, and a line starting with the refusal marker
// reads as the root side's refusal.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "platform/launcher.h"

namespace mirakon::fakes {

struct PreparedCommand {
  platform::Command cmd;
  std::string digest;
};

class FakeLauncher final : public platform::Launcher {
 public:
  // The marker that starts a refusal line of this fake.
  static constexpr std::string_view kRefusalMarker = "fake-launcher: refused: ";

  Status PrepareCmd(platform::Command& cmd, std::string_view config_digest) override
      EXCLUDES(mu_);
  void StopProcess(platform::Process& process) override EXCLUDES(mu_);
  std::optional<std::string> PrivilegedWorkDir() const override EXCLUDES(mu_);
  std::optional<std::string> RefusalReason(std::string_view line) const override;
  // Records the interface name and answers as told (nothing to repair by
  // default).
  Result<platform::RepairOutcome> Repair(std::string_view tun_name) override EXCLUDES(mu_);

  // nullopt (the default) acts like a direct start as root.
  void SetWorkDir(std::optional<std::string> dir) EXCLUDES(mu_);
  // The next PrepareCmd calls fail with this text; nullopt succeeds.
  void SetPrepareError(std::optional<std::string> text) EXCLUDES(mu_);

  void SetRepairResult(Result<platform::RepairOutcome> result) EXCLUDES(mu_);
  // The interface names of every Repair call, in order.
  std::vector<std::string> Repairs() const EXCLUDES(mu_);

  std::vector<PreparedCommand> Prepared() const EXCLUDES(mu_);
  int Stops() const EXCLUDES(mu_);

 private:
  mutable Mutex mu_;
  std::optional<std::string> work_dir_ GUARDED_BY(mu_);
  std::optional<std::string> prepare_error_ GUARDED_BY(mu_);
  std::vector<PreparedCommand> prepared_ GUARDED_BY(mu_);
  int stops_ GUARDED_BY(mu_) = 0;
  Result<platform::RepairOutcome> repair_result_ GUARDED_BY(mu_) = platform::RepairOutcome{};
  std::vector<std::string> repairs_ GUARDED_BY(mu_);
};

}  // namespace mirakon::fakes
