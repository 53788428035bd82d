/*
 * Test doubles. CallLog is a list of call names guarded by a mutex, which tests count or wait on.
 * FakeConnection logs most calls, keeps the values tests set, and reports state changes through
 * the hook given to SetOnState. FakeDesktop logs alerts, clipboard reads and opens. Hooks and
 * callbacks are copied under the lock and called after it is released, so they may call back into
 * the fake.
 */
#include "fakes/fake_connection.h"

#include <chrono>
#include <utility>

#include <gtest/gtest.h>

#include "configgen/profile.h"
#include "fakes/bounded_wait.h"

namespace mirakon::fakes {

void CallLog::Add(std::string line) {
  MutexLock lock(mu_);
  lines_.push_back(std::move(line));
  cv_.NotifyAll();
}

std::vector<std::string> CallLog::Lines() const {
  MutexLock lock(mu_);
  return lines_;
}

void CallLog::Clear() {
  MutexLock lock(mu_);
  lines_.clear();
}

// Lines are matched by prefix, so "mode" counts every "mode X" line.
int CallLog::Count(std::string_view prefix) const {
  MutexLock lock(mu_);
  int n = 0;
  for (const auto& l : lines_) n += l.starts_with(prefix) ? 1 : 0;
  return n;
}

// After each wake-up the count is taken again from the whole list, since Add notifies on every
// line. Clear does not notify.
bool CallLog::AwaitCount(std::string_view prefix, int n) {
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  MutexLock lock(mu_);
  for (;;) {
    int seen = 0;
    for (const auto& l : lines_) seen += l.starts_with(prefix) ? 1 : 0;
    if (seen >= n) return true;
    if (!cv_.WaitUntil(mu_, deadline)) {
      ADD_FAILURE() << "\"" << prefix << "\" seen " << seen << " times, not " << n;
      return false;
    }
  }
}

void FakeConnection::SetOnState(app::StateHook hook) {
  MutexLock lock(mu_);
  hook_ = std::move(hook);
}

// The state is stored before the hook runs, so State() called from the hook already returns the
// new state.
void FakeConnection::Report(runner::State s, const std::string& text) {
  app::StateHook hook;
  {
    MutexLock lock(mu_);
    state_ = s;
    hook = hook_;
  }
  if (hook) hook(s, text);
}

Result<configgen::Profile> FakeConnection::LoadProfile() {
  MutexLock lock(mu_);
  // No profile is stored until ImportProfile succeeds.
  if (!stored_) return Error("no profile imported yet");
  return *stored_;
}

// Reading the state is itself logged, so "state" counts include every read.
runner::State FakeConnection::State() {
  log_.Add("state");
  MutexLock lock(mu_);
  return state_;
}

Status FakeConnection::Start() {
  log_.Add("start");
  std::optional<std::string> failure;
  {
    MutexLock lock(mu_);
    if (!failures_.empty()) {
      failure = std::move(failures_.front());
      failures_.pop_front();
    }
  }
  // Starting is always reported first, then either stopped with the failure text or connected.
  // With two FailNextStart calls, the first two Starts fail and the third connects.
  Report(runner::State::kStarting, "starting");
  if (failure) {
    Report(runner::State::kStopped, *failure);
    return Error(*failure);
  }
  Report(runner::State::kConnected, "connected");
  return OkStatus();
}

void FakeConnection::Stop() {
  log_.Add("stop");
  Report(runner::State::kStopped, "disconnected");
}

void FakeConnection::SetMode(std::string mode) {
  log_.Add("mode " + mode);
  MutexLock lock(mu_);
  mode_ = std::move(mode);
}

void FakeConnection::SetBypassProcess(std::vector<std::string> names) {
  std::string joined;
  // Names are joined with commas: {"a","b"} logs "bypass a,b", and an empty list logs "bypass ".
  for (const auto& n : names) joined += (joined.empty() ? "" : ",") + n;
  log_.Add("bypass " + joined);
  MutexLock lock(mu_);
  bypass_ = std::move(names);
}

// The state's integer value, a bar, then the text.
std::string FakeConnection::StatusText(runner::State state, std::string_view text) {
  return std::to_string(static_cast<int>(state)) + "|" + std::string(text);
}

Result<configgen::Profile> FakeConnection::ImportProfile(std::string_view text) {
  log_.Add("import " + std::string(text));
  // A text that does not parse returns its error and leaves the stored profile as it was.
  auto profile = configgen::ParseAny(text);
  if (!profile) return profile.error();
  MutexLock lock(mu_);
  stored_ = *profile;
  return profile;
}

std::string FakeConnection::RouteReport(std::string_view filter) {
  log_.Add("route report " + std::string(filter));
  MutexLock lock(mu_);
  return route_report_;
}

std::string FakeConnection::ProbeSummary() {
  MutexLock lock(mu_);
  return probe_summary_;
}

std::optional<runner::Health> FakeConnection::CheckNow() {
  log_.Add("check");
  std::optional<runner::Health> h;
  {
    MutexLock lock(mu_);
    h = check_result_;
  }
  // With no result set, nothing is reported and nullopt is returned.
  if (!h) return std::nullopt;
  if (h->Healthy()) {
    Report(runner::State::kConnected, "connected");
  } else {
    Report(runner::State::kDegraded, h->Reason());
  }
  return h;
}

void FakeConnection::set_check_result(std::optional<runner::Health> h) {
  MutexLock lock(mu_);
  check_result_ = std::move(h);
}

std::string FakeConnection::LogPath() {
  MutexLock lock(mu_);
  return log_path_;
}

Result<platform::RepairOutcome> FakeConnection::RepairNetwork() {
  log_.Add("repair");
  std::function<Result<platform::RepairOutcome>()> repair;
  {
    MutexLock lock(mu_);
    repair = repair_;
  }
  // With no repair callback set, a default outcome counts as success.
  if (!repair) return platform::RepairOutcome{};
  return repair();
}

void FakeConnection::set_repair(std::function<Result<platform::RepairOutcome>()> repair) {
  MutexLock lock(mu_);
  repair_ = std::move(repair);
}

// Unlike Report, this sets the state without calling the hook.
void FakeConnection::set_state(runner::State s) {
  MutexLock lock(mu_);
  state_ = s;
}

void FakeConnection::FailNextStart(std::string text) {
  MutexLock lock(mu_);
  failures_.push_back(std::move(text));
}

void FakeConnection::set_route_report(std::string text) {
  MutexLock lock(mu_);
  route_report_ = std::move(text);
}

void FakeConnection::set_probe_summary(std::string text) {
  MutexLock lock(mu_);
  probe_summary_ = std::move(text);
}

void FakeConnection::set_log_path(std::string path) {
  MutexLock lock(mu_);
  log_path_ = std::move(path);
}

std::string FakeConnection::mode() const {
  MutexLock lock(mu_);
  return mode_;
}

std::vector<std::string> FakeConnection::bypass() const {
  MutexLock lock(mu_);
  return bypass_;
}

std::optional<configgen::Profile> FakeConnection::stored() const {
  MutexLock lock(mu_);
  return stored_;
}

void FakeDesktop::Alert(const std::string& title, const std::string& message) {
  // The callback runs before the alert is logged and receives only the message.
  if (on_alert) on_alert(message);
  log_.Add("alert " + title + "|" + message);
}

Result<std::string> FakeDesktop::ClipboardText() {
  log_.Add("clipboard");
  MutexLock lock(mu_);
  return clipboard_;
}

void FakeDesktop::Open(const std::string& path, platform::OpenForm form) {
  // Any form other than plain or editor is logged as "application".
  const char* how = form == platform::OpenForm::kPlain    ? "plain"
                    : form == platform::OpenForm::kEditor ? "editor"
                                                          : "application";
  log_.Add(std::string("open ") + how + " " + path);
}

void FakeDesktop::set_clipboard(Result<std::string> text) {
  MutexLock lock(mu_);
  clipboard_ = std::move(text);
}

}  // namespace mirakon::fakes
