// Thread safety: any thread, as the runner it forwards to.
//
// The menu actions' connection over the one runner of the process.
#pragma once

#include "app/connection.h"
#include "runner/runner.h"

namespace mirakon::app {

class RunnerConnection final : public Connection {
 public:
  // REQUIRES: `runner` and `launcher` (the runner's own) outlive this
  // object.
  RunnerConnection(runner::Runner& runner, platform::Launcher& launcher) : runner_(runner), launcher_(launcher) {}

  void SetOnState(StateHook hook) override;
  runner::State State() override;
  Status Start() override;
  void Stop() override;
  void SetMode(std::string mode) override;
  void SetBypassProcess(std::vector<std::string> names) override;
  std::string StatusText(runner::State state, std::string_view text) override;
  Result<configgen::Profile> ImportProfile(std::string_view text) override;
  Result<configgen::Profile> LoadProfile() override;
  std::string RouteReport(std::string_view filter) override;
  std::string ProbeSummary() override;
  std::string LogPath() override;
  std::optional<runner::Health> CheckNow() override;
  Result<platform::RepairOutcome> RepairNetwork() override;

 private:
  runner::Runner& runner_;
  platform::Launcher& launcher_;
};

}  // namespace mirakon::app
