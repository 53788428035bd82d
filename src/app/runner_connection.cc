/*
 * Implements the menu's Connection interface by forwarding each call unchanged to the runner,
 * except the network repair, which goes to the launcher. Only the two references are kept, so
 * thread rules and call order are those of the runner and launcher themselves. Results, statuses
 * and errors come back exactly as the runner returns them.
 */
#include "app/runner_connection.h"

#include <utility>

#include "runner/start_config.h"

namespace mirakon::app {

void RunnerConnection::SetOnState(StateHook hook) { runner_.SetOnState(std::move(hook)); }
runner::State RunnerConnection::State() { return runner_.State(); }
Status RunnerConnection::Start() { return runner_.Start(); }
void RunnerConnection::Stop() { runner_.Stop(); }
void RunnerConnection::SetMode(std::string mode) { runner_.SetMode(std::move(mode)); }

void RunnerConnection::SetBypassProcess(std::vector<std::string> names) {
  runner_.SetBypassProcess(std::move(names));
}

std::string RunnerConnection::StatusText(runner::State state, std::string_view text) {
  return runner_.StatusText(state, text);
}

Result<configgen::Profile> RunnerConnection::ImportProfile(std::string_view text) {
  return runner_.ImportProfile(text);
}

Result<configgen::Profile> RunnerConnection::LoadProfile() { return runner_.LoadProfile(); }

std::string RunnerConnection::RouteReport(std::string_view filter) {
  return runner_.RouteReport(filter);
}

std::string RunnerConnection::ProbeSummary() { return runner_.ProbeSummary(); }
std::string RunnerConnection::LogPath() { return runner_.LogPath(); }
std::optional<runner::Health> RunnerConnection::CheckNow() { return runner_.CheckNow(); }

// Repair does not go through the runner: the launcher is given the runner's tunnel name constant
// directly.
Result<platform::RepairOutcome> RunnerConnection::RepairNetwork() {
  return launcher_.Repair(runner::kTunName);
}

}  // namespace mirakon::app
