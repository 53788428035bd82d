// Thread safety: any thread; implementations guard their own state, and the
// menu actions call them from the UI thread and from their own tasks at
// once.
//
// What the menu actions need of the one controller of the core. The
// application implements it over the runner (runner_connection.h); tests
// put a recording fake in its place, so the actions run without a core.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "configgen/profile.h"
#include "runner/health.h"
#include "platform/launcher.h"
#include "runner/state.h"

namespace mirakon::app {

// Called at every state report, also when the state did not change, on the
// task that made it, with no lock of the connection held.
using StateHook = std::function<void(runner::State state, const std::string& text)>;

class Connection {
 public:
  virtual ~Connection() = default;

  // Replaces the hook; an empty function removes it.
  virtual void SetOnState(StateHook hook) = 0;

  virtual runner::State State() = 0;
  // Connects; the progress arrives through the state hook. The error text
  // is shown to the user behind a Chinese prefix.
  virtual Status Start() = 0;
  // Returns once the core has ended or the bounded wait has run out.
  virtual void Stop() = 0;

  // The routing mode and the bypassed programs for the next start; stored
  // under the controller's own lock.
  virtual void SetMode(std::string mode) = 0;
  virtual void SetBypassProcess(std::vector<std::string> names) = 0;

  // The status line for a state report.
  virtual std::string StatusText(runner::State state, std::string_view text) = 0;

  // Parses, checks and stores a profile; the parser's error unchanged.
  virtual Result<configgen::Profile> ImportProfile(std::string_view text) = 0;
  // The stored profile; an error when none is stored or it is refused.
  virtual Result<configgen::Profile> LoadProfile() = 0;

  // The route report of every site whose host contains `filter`, and its
  // first paragraph (the last stored check; no new check is run).
  virtual std::string RouteReport(std::string_view filter) = 0;
  virtual std::string ProbeSummary() = 0;

  // The core's log file: "core.log" in the data folder.
  virtual std::string LogPath() = 0;

  // Has the running health loop check now and waits for the result it
  // applied (the state and reports as after any check); nullopt when no
  // check ran or its result was dropped.
  virtual std::optional<runner::Health> CheckNow() = 0;
  // Undoes what a launch of the core that never finished left behind (see
  // Launcher::Repair). Blocks, the password dialog included: call it on a
  // task. REQUIRES: the state is kStopped.
  virtual Result<platform::RepairOutcome> RepairNetwork() = 0;
};

}  // namespace mirakon::app
