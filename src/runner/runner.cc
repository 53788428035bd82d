/*
 * Holds the runner's record: construction from Options, the state and its hook, the mode and
 * bypassed programs for the next start, the profile paths and the route report. Shared fields are
 * read and written only under mu_. The hook and the reporter are called after mu_ is released, so
 * they may call back into the runner. The destructor marks the runner closing before it stops the
 * core, and joins the background tasks last.
 */
#include "runner/runner.h"

#include "base/files.h"
#include "runner/route_report.h"

namespace mirakon::runner {

// Members are built in declaration order, so options_ is filled before the others read it, and
// clock_ exists before checker_ is given its address.
Runner::Runner(Options options)
    : options_(std::move(options)),
      clock_(options_.clock != nullptr ? *options_.clock : RealClock()),
      store_(options_.data_dir),
      checker_({.http = options_.http,
                .clock = &clock_,
                .urls = options_.probe_urls.value_or(DefaultProbeUrls()),
                .timeout = options_.check_timeout}),
      http_(options_.http != nullptr ? *options_.http : net::DefaultHttpClient()) {}

Runner::~Runner() {
  {
    MutexLock lock(mu_);
    // Set under mu_ before Stop, so a start that is about to launch sees it and launches nothing.
    closing_ = true;
  }
  Stop();
  // Joined after Stop, because these tasks still use the runner's fields until they end.
  tasks_.JoinAll();
}

State Runner::State() const {
  MutexLock lock(mu_);
  return state_;
}

StateHook Runner::StoreState(runner::State state) {
  state_ = state;
  // Returns a copy of the hook, so SetState can call it once mu_ is released.
  return on_state_;
}

void Runner::SetState(runner::State state, const std::string& text) {
  StateHook hook;
  {
    MutexLock lock(mu_);
    hook = StoreState(state);
  }
  if (hook) hook(state, text);
}

void Runner::SetOnState(StateHook hook) {
  MutexLock lock(mu_);
  on_state_ = std::move(hook);
}

void Runner::Report(const std::string& type, const std::string& detail) {
  // options_ is const, so reading the reporter needs no lock.
  if (options_.reporter) options_.reporter->Report(type, detail);
}

void Runner::SetMode(std::string mode) {
  MutexLock lock(mu_);
  mode_ = std::move(mode);
}

std::string Runner::Mode() const {
  MutexLock lock(mu_);
  return mode_;
}

void Runner::SetBypassProcess(std::vector<std::string> names) {
  MutexLock lock(mu_);
  bypass_process_ = std::move(names);
}

std::vector<std::string> Runner::BypassProcess() const {
  MutexLock lock(mu_);
  return bypass_process_;
}

Result<configgen::Profile> Runner::ImportProfile(std::string_view text) const {
  return store_.ImportProfile(text);
}

Result<configgen::Profile> Runner::LoadProfile() const { return store_.LoadProfile(); }

std::string Runner::ProfilePath() const { return store_.ProfilePath(); }
std::string Runner::ConfigPath() const { return files::Join(options_.data_dir, "config.json"); }
std::string Runner::LogPath() const { return files::Join(options_.data_dir, "core.log"); }

std::vector<Route> Runner::Routes() const {
  std::shared_ptr<RouteLog> log;
  {
    MutexLock lock(mu_);
    // Only the pointer is copied under mu_; List takes the log's own mutex, which is never taken
    // while mu_ is held.
    log = routes_;
  }
  if (log == nullptr) return {};
  return log->List();
}

std::string Runner::RouteReport(std::string_view filter) const {
  // Formatted from copies, with no lock held.
  return runner::RouteReport(Routes(), Health(), filter, clock_.Now());
}

std::string Runner::ProbeSummary() const { return runner::ProbeSummary(Health(), clock_.Now()); }

}  // namespace mirakon::runner
