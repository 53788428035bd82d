// The Runner's start, stop, output reader, exit watcher and restarts.

#include <csignal>

#include <fmt/format.h>

#include "report/classify.h"
#include "runner/core_run.h"
#include "runner/route_poll.h"
#include "runner/runner.h"

namespace mirakon::runner {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr char kNotStarted[] = "core did not start; see core.log";
constexpr char kGaveUp[] = "core exited: see core.log";

// Start-up wait: an attempt every 200 ms (each bounded by 200 ms). A start
// through the launcher may put up a password dialog (macOS and pkexec alike),
// so it waits minutes; a direct start as root has no dialog to wait for.
constexpr milliseconds kDialTimeout{200};
constexpr milliseconds kDialPause{200};
constexpr int kAttemptsWithDialog = 600;
constexpr int kAttemptsDirect = 50;
// A core usually listens within tens of milliseconds, so the first 200 ms
// are tried in short steps, on top of the attempts above: otherwise nearly
// every connect waits a whole pause after a first dial that came too early.
// A refused loopback dial costs next to nothing.
constexpr milliseconds kQuickDialPause{20};
constexpr int kQuickDials = 10;

constexpr seconds kCheckingPhase{30};
constexpr seconds kCheckingPause{2};

// Stop: the time a core gets to end after the stop request, and after
// SIGKILL for its watcher to see the end.
constexpr seconds kStopGrace{5};
constexpr seconds kKillGrace{1};

// After the process ended, the reader may still be taking its last lines
// (a refusal, the crash's last words) out of the pipe.
constexpr seconds kOutputDrain{2};

constexpr int kMaxRestarts = 3;
constexpr seconds kRestartStep{3};

}  // namespace

// ---- Start ----

Status Runner::Start() { return StartWith(nullptr, nullptr); }

Status Runner::StartWith(const std::shared_ptr<StopSignal>& restart, bool* watcher_decided) {
  if (watcher_decided != nullptr) *watcher_decided = false;
  auto token = std::make_shared<StopSignal>();
  {
    MutexLock lock(mu_);
    if (restart != nullptr) {
      // A restart goes ahead only while it is still the pending one: a Stop
      // in its pause took it away, a newer end of the core replaced it.
      if (restart_pending_ != restart) return OkStatus();
      restart_pending_.reset();
    }
    if (closing_ || cmd_ != nullptr || launching_ != nullptr) return OkStatus();
    launching_ = token;
    stopping_ = false;
  }
  // Clears launching_ on every way out before the process is recorded.
  struct LaunchGuard {
    Runner* r;
    const std::shared_ptr<StopSignal>* token;
    ~LaunchGuard() {
      MutexLock lock(r->mu_);
      if (r->launching_ == *token) r->launching_.reset();
    }
  } guard{this, &token};

  SetState(State::kStarting, "starting");

  auto config = Generate();
  if (!config) {
    SetState(State::kStopped, config.error().text());
    return config.error();
  }
  const CoreEndpoints& ep = config->endpoints;

  if (options_.reporter) {
    std::vector<std::string> secrets = config->profile.Secrets();
    secrets.push_back(ep.pass);
    secrets.push_back(ep.secret);
    options_.reporter->SetSecrets(std::move(secrets));
  }

  const bool dialog =
      options_.launcher != nullptr && options_.launcher->PrivilegedWorkDir().has_value();
  platform::Command cmd = platform::MakeCommand(
      options_.core_bin,
      {"run", "-c", ConfigPath(), "-D", options_.data_dir, "--disable-color"});
  Status prepared = OkStatus();
  if (options_.launcher != nullptr) prepared = options_.launcher->PrepareCmd(cmd, config->digest);

  // Emptied before the launch: the launcher's writer appends the core's own
  // lines to the same file from the moment the core runs.
  auto log = std::make_shared<CoreLog>();
  (void)log->Open(LogPath());
  Result<std::unique_ptr<platform::Process>> launched =
      prepared ? platform::Process::Start(cmd)
               : Result<std::unique_ptr<platform::Process>>(prepared.error());
  if (!launched) {
    const std::string text = launched.error().text();
    Report(std::string(report::kOther), "start core: " + text);
    SetState(State::kStopped, text);
    return launched.error();
  }

  auto run = std::make_shared<CoreRun>(std::move(*launched), ep, std::move(log));
  std::unique_ptr<platform::LineReader> output = run->process->TakeOutput();

  bool cancelled = false;
  {
    MutexLock lock(mu_);
    cmd_ = run;
    // A Stop that came while this start was launching: the new process is
    // stopped at once, like any process Stop finds.
    cancelled = token->IsStopped() || closing_;
    if (cancelled) stopping_ = true;
  }
  tasks_.Run([this, run, out = std::shared_ptr<platform::LineReader>(std::move(output))] {
    ReadOutput(*run, out.get());
  });
  tasks_.Run([this, run] { WatchExit(run); });
  if (cancelled) {
    StopRun(*run);
    return Error(kNotStarted);
  }

  // The core is up when its mixed inbound accepts a connection.
  const int attempts = dialog ? kAttemptsWithDialog : kAttemptsDirect;
  bool up = false;
  for (int i = 0; i < kQuickDials + attempts && !run->ended.IsStopped(); ++i) {
    if (DialLoopback(ep.port, kDialTimeout)) {
      up = true;
      break;
    }
    if (State() == State::kStopped) break;
    if (!clock_.SleepFor(i < kQuickDials ? kQuickDialPause : kDialPause, &run->ended)) break;
  }
  if (!up || run->ended.IsStopped()) {
    if (run->ended.IsStopped()) {
      // The process ended on its own: its watcher sets the state (a
      // restart, the refusal, or giving up), which this start leaves alone;
      // it returns once that state is set.
      AwaitSettled(*run);
      if (watcher_decided != nullptr) *watcher_decided = true;
      if (auto refusal = run->Refusal()) return Error(*refusal);
      return Error(kNotStarted);
    }
    Stop();
    return Error(kNotStarted);
  }

  if (options_.reporter) options_.reporter->SetTunnel(ep.port, ep.user, ep.pass);
  {
    StateHook hook;
    bool ended = false;
    {
      MutexLock lock(mu_);
      // Only the start whose process is still current goes on.
      ended = run->ended.IsStopped();
      if (!ended) hook = StoreState(State::kStarting);
    }
    if (ended) {
      AwaitSettled(*run);
      if (watcher_decided != nullptr) *watcher_decided = true;
      return Error(kNotStarted);
    }
    if (hook) hook(State::kStarting, "checking");
  }

  // Checking phase: until healthy, 30 s, or the core or the user ends it.
  const MonoTime deadline = clock_.MonoNow() + kCheckingPhase;
  runner::Health last = checker_.ProbeAll(ep);
  while (!last.Healthy() && clock_.MonoNow() < deadline && State() != State::kStopped &&
         !run->ended.IsStopped()) {
    if (!clock_.SleepFor(kCheckingPause, &run->ended)) break;
    last = checker_.ProbeAll(ep);
  }
  if (run->ended.IsStopped()) {
    AwaitSettled(*run);
    if (watcher_decided != nullptr) *watcher_decided = true;
    return Error("core stopped while checking");
  }
  if (State() == State::kStopped) return Error("core stopped while checking");

  ApplyHealth(true, last, &run->ended);
  StartConnectionTasks(run);
  return OkStatus();
}

void Runner::StartConnectionTasks(const std::shared_ptr<CoreRun>& run) {
  // A new log replaces the previous connection's only now, after a
  // successful checking phase.
  auto log = std::make_shared<RouteLog>(clock_);
  {
    MutexLock lock(mu_);
    routes_ = log;
  }
  tasks_.Run([this, run, log] {
    PollRoutes({.port = run->endpoints.clash, .secret = run->endpoints.secret}, http_, clock_,
               run->ended, *log);
  });
  tasks_.Run([this, run] { HealthLoop(run->ended, run->endpoints); });
}

void Runner::AwaitSettled(CoreRun& run) {
  // Bounded: the watcher waits at most kOutputDrain for the output, then
  // only reports and sets the state.
  (void)run.settled.WaitUntil(std::chrono::steady_clock::now() + kOutputDrain + kStopGrace);
}

// ---- Output reader and exit watcher ----

void Runner::ReadOutput(CoreRun& run, platform::LineReader* output) {
  std::string line;
  while (output != nullptr && output->Next(line)) {
    run.ring.Add(line);
    run.log->WriteLine(line);
    if (options_.launcher != nullptr) {
      if (auto reason = options_.launcher->RefusalReason(line)) {
        run.SetRefusal(std::move(*reason));
        continue;
      }
    }
    std::string_view type = report::Classify(line);
    if (!type.empty()) Report(std::string(type), line);
  }
  run.output_done.Stop();
}

void Runner::WatchExit(const std::shared_ptr<CoreRun>& run) {
  auto status = run->process->Wait();
  const std::string exit_text = status ? status->Text() : status.error().text();
  // The last lines (a refusal, the crash's last words) are still in the
  // pipe; a grandchild holding it open must not hold up the watcher.
  (void)run->output_done.WaitUntil(std::chrono::steady_clock::now() + kOutputDrain);
  run->log->Close();
  // Before the process is forgotten: no newer start can have set its
  // tunnel yet.
  if (options_.reporter) options_.reporter->SetTunnel(0, "", "");

  const std::optional<std::string> refusal = run->Refusal();
  bool stopping = false;
  int n = 0;
  std::shared_ptr<StopSignal> restart;
  {
    MutexLock lock(mu_);
    stopping = stopping_;
    if (cmd_ == run) cmd_.reset();
    run->ended.Stop();
    // Decided under the same lock that forgets the process, so a Stop finds
    // either the process or the pending restart.
    if (!stopping && !refusal) {
      n = ++retries_;
      if (n <= kMaxRestarts && !closing_) {
        restart = std::make_shared<StopSignal>();
        restart_pending_ = restart;
      }
    }
  }

  if (stopping) {
    SetState(State::kStopped, "disconnected");
  } else if (refusal) {
    // The root side refused to start the core: nothing a restart could mend,
    // and nothing to report.
    SetState(State::kStopped, *refusal);
  } else {
    std::string type(report::kCrash);
    for (const std::string& line : run->ring.Lines()) {
      std::string_view t = report::Classify(line);
      if (t == report::kRealityHandshakeFail || t == report::kRulesetLoadFail) type = t;
    }
    Report(type, fmt::format("core exited unexpectedly ({})\n{}", exit_text, run->ring.String()));
    if (restart == nullptr) {
      SetState(State::kStopped, kGaveUp);
    } else {
      SetState(State::kStarting, fmt::format("reconnecting ({}/3)", n));
      tasks_.Run([this, restart, n] { RestartAfterPause(restart, n); });
    }
  }
  run->settled.Stop();
}

void Runner::RestartAfterPause(const std::shared_ptr<StopSignal>& restart, int n) {
  if (!clock_.SleepFor(kRestartStep * n, restart.get())) return;  // a Stop cancelled it
  bool watcher_decided = false;
  Status st = StartWith(restart, &watcher_decided);
  if (!st && !watcher_decided) SetState(State::kStopped, kGaveUp);
}

// ---- Stop ----

void Runner::Stop() {
  std::shared_ptr<CoreRun> run;
  std::shared_ptr<StopSignal> restart;
  {
    MutexLock lock(mu_);
    run = cmd_;
    stopping_ = true;
    retries_ = 0;
    if (launching_ != nullptr) launching_->Stop();
    if (run == nullptr) restart = std::exchange(restart_pending_, nullptr);
  }
  if (run != nullptr) {
    StopRun(*run);
  } else if (restart != nullptr) {
    // The core had ended unasked and waits for its restart: a user who
    // disconnects stays disconnected.
    restart->Stop();
    SetState(State::kStopped, "disconnected");
  }
}

void Runner::StopRun(CoreRun& run) {
  if (options_.launcher != nullptr) {
    options_.launcher->StopProcess(*run.process);
  } else {
    (void)run.process->Signal(SIGINT);
  }
  // SleepFor returns false once the watcher has settled the end.
  if (!clock_.SleepFor(kStopGrace, &run.settled)) return;
  (void)run.process->Signal(SIGKILL);
  (void)clock_.SleepFor(kKillGrace, &run.settled);
}

}  // namespace mirakon::runner
