// Thread safety: any thread. Every shared field is guarded by the one mu_,
// whatever concern file uses it; mu_ is never held while the runner calls
// out (the state hook, the reporter, HTTP, processes, files). The ring and
// the route log guard their own lines with their own mutexes, never taken
// while mu_ is held.
//
// The one controller of the proxy core. The record and its states live here;
// each concern has its own file pair: profile_store (the stored profile),
// start_config (fresh ports and credentials, config.json), health_check and
// status_text (connectivity checks, the status line), routes, route_poll and
// route_report (the route log, its poller and the report), core_run (one
// launched process) and core_process (start, stop, the output reader, the
// exit watcher and restarts).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/mutex.h"
#include "base/result.h"
#include "base/task_group.h"
#include "configgen/profile.h"
#include "net/http_client.h"
#include "platform/launcher.h"
#include "runner/core_run.h"
#include "runner/health.h"
#include "runner/health_check.h"
#include "runner/profile_store.h"
#include "runner/prompt_check.h"
#include "runner/report_sink.h"
#include "runner/routes.h"
#include "runner/start_config.h"
#include "runner/state.h"

namespace mirakon::runner {

// Called at every state change, on the task that made it, with no runner
// lock held: it may call back into the runner.
using StateHook = std::function<void(State state, const std::string& text)>;

class Runner {
 public:
  struct Options {
    std::string install_dir;  // holds "rulesets"
    std::string data_dir;     // per-user data folder
    std::string platform;     // "darwin", "linux", ...
    std::string core_bin;     // path of the core program
    // Receives reports, secrets and the tunnel; nullptr reports nothing.
    std::shared_ptr<ReportSink> reporter;
    // Starts the core with administrator rights; nullptr starts it
    // directly. Must outlive the runner.
    platform::Launcher* launcher = nullptr;
    Clock* clock = nullptr;           // nullptr: RealClock()
    net::HttpClient* http = nullptr;  // nullptr: net::DefaultHttpClient()
    // The check endpoints; nullopt uses the program's own. Set only by tests
    // and mirakon-diag, to check against endpoints of their choosing.
    std::optional<ProbeUrls> probe_urls;
    std::chrono::milliseconds check_timeout = kCheckTimeout;
  };

  explicit Runner(Options options);
  // Stops the core (as Stop does) and joins every background task.
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  const Options& options() const { return options_; }

  // ---- The record and its states (runner.cc) ----

  // The current state.
  runner::State State() const EXCLUDES(mu_);

  // Stores `state` and then, with mu_ released, calls the hook with `state`
  // and `text`, also when the state did not change.
  void SetState(runner::State state, const std::string& text) EXCLUDES(mu_);

  // The hook that sees every state change; an empty function removes it.
  void SetOnState(StateHook hook) EXCLUDES(mu_);

  // Hands a failure to the reporter, if there is one. Never called with mu_
  // held: the reporter asks the shell for the log tail, which may take it.
  void Report(const std::string& type, const std::string& detail) EXCLUDES(mu_);

  // Routing mode and bypassed programs for the next start.
  void SetMode(std::string mode) EXCLUDES(mu_);
  std::string Mode() const EXCLUDES(mu_);
  void SetBypassProcess(std::vector<std::string> names) EXCLUDES(mu_);
  std::vector<std::string> BypassProcess() const EXCLUDES(mu_);

  // ---- Profile store and paths (profile_store.cc, runner.cc) ----

  Result<configgen::Profile> ImportProfile(std::string_view text) const;
  Result<configgen::Profile> LoadProfile() const;
  std::string ProfilePath() const;
  std::string ConfigPath() const;
  std::string LogPath() const;

  // ---- Per-start configuration (start_config.cc) ----

  // Loads the profile, takes two free loopback ports and fresh credentials
  // (stored at once: they stay even when a later step fails), and writes
  // the generated configuration to ConfigPath() (0600, replaced atomically,
  // so a failure keeps the old content). The cache sits in the launcher's
  // root-owned working folder when the core starts through the launcher,
  // else in the data folder. Errors: "no profile imported yet", the
  // profile's own, a listener error, the generator's, a write error.
  Result<StartConfig> Generate() EXCLUDES(mu_);

  // The endpoints of the most recent start attempt.
  CoreEndpoints Endpoints() const EXCLUDES(mu_);

  // ---- Start, stop and restart (core_process.cc) ----

  // Writes a fresh configuration, launches the core (through the launcher
  // when there is one), waits for its mixed inbound, runs the checking phase
  // and starts the health loop and route poller. Returns no error at once,
  // changing nothing, while a core process exists or another start is
  // launching one: two starts never launch two cores. Errors: those of
  // Generate and of the launch (state kStopped with the error's text), the
  // launcher's refusal, "core did not start; see core.log" (the inbound
  // never answered, the state became kStopped, or this start's own process
  // ended meanwhile: then its exit watcher's state stands), "core stopped
  // while checking". A checking phase that ends unhealthy is no error: the
  // state becomes kDegraded.
  Status Start() EXCLUDES(mu_);

  // Asks the core to stop and returns once its exit watcher has set
  // "disconnected", or after about five seconds and a SIGKILL. Clears the
  // restart count. Without a process it changes no state, except that a
  // restart waiting for its pause is cancelled and the state becomes
  // kStopped with "disconnected"; a start that is launching stops its
  // process as soon as it has one.
  void Stop() EXCLUDES(mu_);

  // ---- Route log and report (runner.cc) ----

  // The routes of the last successful start, newest first; empty before the
  // first. The log survives Stop, so the report still shows the last
  // connection's routes.
  std::vector<Route> Routes() const EXCLUDES(mu_);
  // The route report of those routes whose host contains `filter` (all for
  // an empty filter), headed by the last health result, stamped now.
  std::string RouteReport(std::string_view filter) const EXCLUDES(mu_);
  // The report's first paragraph: the title and the last check's line.
  std::string ProbeSummary() const EXCLUDES(mu_);

  // ---- Health checks and status line (health_check.cc) ----

  // A copy of the last stored health result; the zero record before the
  // first.
  runner::Health Health() const EXCLUDES(mu_);

  // One cycle of checks through the endpoints of `core`. Changes nothing.
  runner::Health ProbeAll(const CoreEndpoints& core) const;
  // One GET of `url` through the mixed inbound of the most recent start.
  Status Probe(const std::string& url) const EXCLUDES(mu_);

  // Stores `h`, sets kConnected ("connected", or "connected, " and the
  // reason) or kDegraded (the reason), resets the restart count and pushes
  // queued reports out when healthy, and reports a reason that differs from
  // the previous result's ("routing_fail" when the core check passed, else
  // "connect_fail"). `at_start` is true only for the end of a start's
  // checking phase. A result from a loop whose process has ended (`loop`
  // stopped) is dropped whole: it must not overwrite the state of a stopped
  // or restarting runner. `loop` may be null for a result of no process.
  // Returns false when the result was dropped.
  bool ApplyHealth(bool at_start, const runner::Health& h, const StopSignal* loop) EXCLUDES(mu_);

  // Checks every 60 s while connected and every 10 s otherwise, each wait
  // starting when the previous cycle ended; skips cycles in states other
  // than connected and degraded; returns once `stop` fires. A CheckNow
  // ends the current wait at once; the next wait starts after that cycle.
  void HealthLoop(StopSignal& stop, const CoreEndpoints& core) EXCLUDES(mu_);

  // Asks the running health loop for one cycle now, instead of at the end
  // of its wait, and blocks until it has gone through ApplyHealth. The
  // cycle runs on the loop's task, so it never overlaps one of the loop's
  // own; a cycle already under way finishes first, and asks that come
  // together share one cycle. Returns that cycle's result; nullopt when no
  // loop runs (no connection, a start still checking), the loop skipped the
  // cycle (a state other than connected or degraded) or the process ended
  // meanwhile (the result was dropped).
  std::optional<runner::Health> CheckNow() EXCLUDES(mu_);

  // The status line for `state` and `text`, with this runner's mode and
  // last health result.
  std::string StatusText(runner::State state, std::string_view text) const EXCLUDES(mu_);

 private:
  // Stores the state; the caller calls the returned hook (if any) once mu_
  // is released.
  StateHook StoreState(runner::State state) REQUIRES(mu_);

  // Start, for a restart with its pending token (nullptr for a caller's
  // start). `watcher_decided` (may be null) is set when the start failed
  // because its own process ended: the exit watcher has set the state.
  Status StartWith(const std::shared_ptr<StopSignal>& restart, bool* watcher_decided)
      EXCLUDES(mu_);
  void StartConnectionTasks(const std::shared_ptr<CoreRun>& run) EXCLUDES(mu_);
  // Waits (bounded) until the exit watcher of `run` has set its state.
  static void AwaitSettled(CoreRun& run);
  void ReadOutput(CoreRun& run, platform::LineReader* output) EXCLUDES(mu_);
  void WatchExit(const std::shared_ptr<CoreRun>& run) EXCLUDES(mu_);
  void RestartAfterPause(const std::shared_ptr<StopSignal>& restart, int n) EXCLUDES(mu_);
  // Stop request, then SIGKILL if the watcher has not settled the end
  // within the grace time.
  void StopRun(CoreRun& run) EXCLUDES(mu_);

  const Options options_;
  Clock& clock_;
  const ProfileStore store_;
  const HealthChecker checker_;
  net::HttpClient& http_;

  mutable Mutex mu_;
  std::string mode_ GUARDED_BY(mu_);
  std::vector<std::string> bypass_process_ GUARDED_BY(mu_);
  StateHook on_state_ GUARDED_BY(mu_);
  runner::State state_ GUARDED_BY(mu_) = runner::State::kStopped;
  // The endpoints and credentials of the most recent start attempt.
  CoreEndpoints endpoints_ GUARDED_BY(mu_);
  runner::Health health_ GUARDED_BY(mu_);
  // The reason of the previous health result; survives Stop and Start so a
  // failure is not reported again after a reconnection.
  std::string last_reason_ GUARDED_BY(mu_);
  // Automatic restarts since the last Stop or the last healthy check.
  int retries_ GUARDED_BY(mu_) = 0;
  // The current core process (the record's cmd; its `ended` signal is the
  // record's stopHC), from a successful launch until its watcher sees the
  // end.
  std::shared_ptr<CoreRun> cmd_ GUARDED_BY(mu_);
  // Tells the exit watcher that the end was asked for.
  bool stopping_ GUARDED_BY(mu_) = false;
  // The start between its first step and the recording of its process, if
  // any; a Stop fires it.
  std::shared_ptr<StopSignal> launching_ GUARDED_BY(mu_);
  // The restart waiting for its pause, if any; a Stop fires and clears it.
  std::shared_ptr<StopSignal> restart_pending_ GUARDED_BY(mu_);
  // Set by the destructor: no start launches any more.
  bool closing_ GUARDED_BY(mu_) = false;
  // The route log of the last successful start; read under mu_, merged
  // under its own lock (never both at once).
  std::shared_ptr<RouteLog> routes_ GUARDED_BY(mu_);
  // The asks of the newest health loop, from its start to its end.
  std::shared_ptr<PromptChecks> prompt_ GUARDED_BY(mu_);

  // Flushes and other one-off tasks; joined by the destructor, after every
  // field above is no longer needed by them.
  TaskGroup tasks_;
};

}  // namespace mirakon::runner
