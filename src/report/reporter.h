// Thread safety: any thread.
//
// The process-wide error reporter. A report is built (scrubbed, with the
// recent log lines), written as one file into the queue folder, and sent
// later by a flush: oldest first, at most 10 attempts a minute, through the
// tunnel while it is up and otherwise straight to the maker's collector; a
// file is deleted once a collector accepted it. Reporting never fails its
// caller and never ends the process: failures inside are dropped. Spacing,
// attempt limits and the loop run on the monotonic clock, so setting the
// system clock back or forward changes none of them; the wall clock only
// stamps records and names queue files.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/mutex.h"
#include "net/http_client.h"
#include "report/report_record.h"

namespace mirakon::report {

struct ReporterOptions {
  std::string dir;  // the queue folder; created (0700) on the first report

  // Identity carried by every report.
  std::string platform;
  std::string client_version;
  std::string core_version;
  std::string os_version;
  std::string install_id;

  // Whether reporting is allowed; absent means allowed. Called from the
  // reporter's tasks without any reporter lock held.
  std::function<bool()> enabled;

  // The user's home folder; its account name is masked in every report
  // (see AccountNameSecrets). Unset: $HOME when the reporter is made.
  std::optional<std::string> home;

  // Delivery; the defaults are the build's settings. An empty direct URL
  // means there is no direct route.
  std::string tunnel_url;
  std::string direct_url;
  std::string token;
  net::HttpClient* http = nullptr;  // nullptr: net::DefaultHttpClient()
  Clock* clock = nullptr;           // nullptr: RealClock()

  // Options with the build's collectors and token filled in.
  static ReporterOptions FromBuild();
};

class Reporter {
 public:
  // Nothing is created on disk and no task starts until the first report.
  explicit Reporter(ReporterOptions options);
  // Stops flushes after their current request (no further file is sent)
  // and joins every report task.
  ~Reporter();
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  // The recent lines to attach to each report built from now on; called
  // from the reporter's tasks without any reporter lock held (it may take
  // the caller's locks).
  void SetTail(std::function<std::vector<std::string>()> tail) EXCLUDES(mu_);

  // Reports a failure and returns at once. When reporting is allowed and
  // no report of the same `err_type` (as passed) was accepted in the last 60
  // seconds, a background task queues the report and flushes the queue;
  // otherwise nothing happens at all.
  void Report(std::string err_type, std::string detail) EXCLUDES(mu_);

  // Builds the report and writes it to the queue on the calling thread,
  // without spacing and without sending. The queue never holds more than 50
  // files, also while several tasks queue at once: the oldest are dropped
  // first, only once the new file is written in full, so a write that fails
  // (a full disk) drops nothing. The new file is always the newest. For the
  // last-resort crash handler, just before exit.
  //
  // Queue names are "<nanoseconds>-<8 hex digits>.json" from the wall clock,
  // but a new name never sorts before one already queued: after the clock
  // was set back, the number is the last one plus one.
  void EnqueueNow(std::string_view err_type, std::string_view detail) EXCLUDES(mu_, queue_mu_);

  // Sends queued files, oldest first, until one fails or the attempt limit
  // (10 per 60 s of monotonic time, shared by all flushes) is reached.
  // Flushes never overlap: when another task is flushing, this returns at
  // once and that task makes one more pass afterwards, so no file is sent
  // twice and none is missed.
  void Flush() EXCLUDES(mu_);

  // Flushes every 120 seconds of monotonic time until `stop` fires; no last
  // flush.
  void Loop(StopSignal* stop) EXCLUDES(mu_);

  // The literal values every text is cleaned of from now on, together with
  // the home folder's account name, which is always masked.
  void SetSecrets(std::vector<std::string> secrets) EXCLUDES(mu_);

  // With `port` > 0, deliveries try the tunnel collector first, through the
  // HTTP proxy at 127.0.0.1:`port` with `user` and `pass`; 0 forgets it.
  void SetTunnel(int port, std::string user, std::string pass) EXCLUDES(mu_);

  // One report of `err_type` ("other" unless it is one of the six types)
  // with `detail` scrubbed and the tail attached; the hook runs without any
  // reporter lock held.
  ReportRecord Build(std::string_view err_type, std::string_view detail) EXCLUDES(mu_);

  // Blocks until every report task started so far has finished.
  void WaitForTasks() EXCLUDES(mu_);

  // The queue's file paths, oldest first.
  std::vector<std::string> Queued() const;

  // Fires when the destructor starts, before it waits for the tasks.
  StopSignal& ClosingForTesting() { return closing_; }

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  bool enabled() const;
  // Records one delivery attempt and returns true, unless 10 were recorded
  // in the last 60 seconds; then records nothing and returns false.
  bool TakeAttempt() EXCLUDES(mu_);
  // The number for the next queue name (see EnqueueNow).
  long long NextNameNumber(const std::vector<std::string>& queue) EXCLUDES(mu_);
  void FlushPass() EXCLUDES(mu_);
  bool send(const std::string& body) EXCLUDES(mu_);
  bool post(const std::optional<net::HttpProxy>& proxy, const std::string& url,
            const std::string& body);
  void ReapFinishedTasks() EXCLUDES(mu_);

  const ReporterOptions options_;
  net::HttpClient& http_;
  Clock& clock_;
  const std::vector<std::string> account_secrets_;
  StopSignal closing_;

  // The queue folder's writers take turns: held across the folder's own file
  // calls (list, write, remove, rename) and nothing else, never with mu_
  // held; mu_ may be taken inside it.
  Mutex queue_mu_;

  mutable Mutex mu_;
  std::function<std::vector<std::string>()> tail_ GUARDED_BY(mu_);
  std::vector<std::string> secrets_ GUARDED_BY(mu_);
  std::optional<net::HttpProxy> proxy_ GUARDED_BY(mu_);
  std::vector<MonoTime> sent_ GUARDED_BY(mu_);
  std::map<std::string, MonoTime, std::less<>> last_type_ GUARDED_BY(mu_);
  long long last_name_number_ GUARDED_BY(mu_) = 0;
  bool flushing_ GUARDED_BY(mu_) = false;
  bool flush_again_ GUARDED_BY(mu_) = false;
  std::vector<Task> tasks_ GUARDED_BY(mu_);
};

}  // namespace mirakon::report
