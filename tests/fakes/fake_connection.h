// Thread safety: any thread.
//
// Stand-ins for what the menu actions talk to: a connection that keeps a
// state and reports it through its hook the way the runner does (Start goes
// through "starting" to connected unless told to fail, Stop stops with
// "disconnected") and stores imported profiles after the real parser has read them,
// and a desktop whose alerts return at once. Both write every call into one
// shared CallLog, so a test sees the order of alerts, starts and stops.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/connection.h"
#include "base/mutex.h"
#include "platform/desktop.h"

namespace mirakon::fakes {

class CallLog {
 public:
  void Add(std::string line) EXCLUDES(mu_);
  std::vector<std::string> Lines() const EXCLUDES(mu_);
  void Clear() EXCLUDES(mu_);
  // How many lines start with `prefix`.
  int Count(std::string_view prefix) const EXCLUDES(mu_);
  // Blocks (in real time, at most kWaitLimit, then fails the test) until
  // `n` lines start with `prefix`, for calls made on other tasks.
  bool AwaitCount(std::string_view prefix, int n) EXCLUDES(mu_);

 private:
  mutable Mutex mu_;
  CondVar cv_;
  std::vector<std::string> lines_ GUARDED_BY(mu_);
};

class FakeConnection final : public app::Connection {
 public:
  explicit FakeConnection(CallLog* log) : log_(*log) {}

  // Logged as "state", "start", "stop", "mode <m>", "bypass <a,b>",
  // "import <text>"; StatusText and the reports are not logged.
  void SetOnState(app::StateHook hook) override EXCLUDES(mu_);
  runner::State State() override EXCLUDES(mu_);
  Status Start() override EXCLUDES(mu_);
  void Stop() override EXCLUDES(mu_);
  void SetMode(std::string mode) override EXCLUDES(mu_);
  void SetBypassProcess(std::vector<std::string> names) override EXCLUDES(mu_);
  // "<state number>|<text>".
  std::string StatusText(runner::State state, std::string_view text) override;
  Result<configgen::Profile> ImportProfile(std::string_view text) override EXCLUDES(mu_);
  // The last imported profile, or "no profile imported yet".
  Result<configgen::Profile> LoadProfile() override EXCLUDES(mu_);
  std::string RouteReport(std::string_view filter) override EXCLUDES(mu_);
  std::string ProbeSummary() override EXCLUDES(mu_);
  std::string LogPath() override EXCLUDES(mu_);
  // Logged as "check"; applies the result set with set_check_result as the
  // runner does (kConnected when healthy, else kDegraded, through the hook)
  // and returns it; nullopt, changing nothing, when none is set.
  std::optional<runner::Health> CheckNow() override EXCLUDES(mu_);
  // Logged as "repair" before the repair runs; answers what set_repair's
  // function returns (nothing to repair by default), called without the
  // lock.
  Result<platform::RepairOutcome> RepairNetwork() override EXCLUDES(mu_);

  void set_state(runner::State s) EXCLUDES(mu_);
  // Sets the state and calls the hook (without the lock), as the runner does.
  void Report(runner::State s, const std::string& text) EXCLUDES(mu_);
  // The next Start fails with `text` (state kStopped); queued in order.
  void FailNextStart(std::string text) EXCLUDES(mu_);
  void set_route_report(std::string text) EXCLUDES(mu_);
  void set_probe_summary(std::string text) EXCLUDES(mu_);
  void set_log_path(std::string path) EXCLUDES(mu_);
  void set_check_result(std::optional<runner::Health> h) EXCLUDES(mu_);
  void set_repair(std::function<Result<platform::RepairOutcome>()> repair) EXCLUDES(mu_);
  std::string mode() const EXCLUDES(mu_);
  std::vector<std::string> bypass() const EXCLUDES(mu_);
  std::optional<configgen::Profile> stored() const EXCLUDES(mu_);

 private:
  CallLog& log_;
  mutable Mutex mu_;
  runner::State state_ GUARDED_BY(mu_) = runner::State::kStopped;
  app::StateHook hook_ GUARDED_BY(mu_);
  std::deque<std::string> failures_ GUARDED_BY(mu_);
  std::string mode_ GUARDED_BY(mu_);
  std::vector<std::string> bypass_ GUARDED_BY(mu_);
  std::optional<configgen::Profile> stored_ GUARDED_BY(mu_);
  std::string route_report_ GUARDED_BY(mu_);
  std::string probe_summary_ GUARDED_BY(mu_);
  std::string log_path_ GUARDED_BY(mu_);
  std::optional<runner::Health> check_result_ GUARDED_BY(mu_);
  std::function<Result<platform::RepairOutcome>()> repair_ GUARDED_BY(mu_);
};

class FakeDesktop final : public platform::Desktop {
 public:
  explicit FakeDesktop(CallLog* log) : log_(*log) {}

  std::string OsVersion() override { return "TestOS 1.0 amd64"; }
  // Logged as "alert <title>|<message>", after on_alert (the time the user
  // takes to read it) has run.
  void Alert(const std::string& title, const std::string& message) override;
  // Logged as "clipboard".
  Result<std::string> ClipboardText() override EXCLUDES(mu_);
  // Logged as "open plain|editor|application <path>".
  void Open(const std::string& path, platform::OpenForm form) override;

  void set_clipboard(Result<std::string> text) EXCLUDES(mu_);
  // Runs inside each Alert before it returns. Set before the actions run.
  std::function<void(const std::string& message)> on_alert;

 private:
  CallLog& log_;
  Mutex mu_;
  Result<std::string> clipboard_ GUARDED_BY(mu_) = std::string();
};

}  // namespace mirakon::fakes
