#include "report/reporter.h"

#include <dirent.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "base/files.h"
#include "base/hex.h"
#include "base/random.h"
#include "report/account_name.h"
#include "report/build_config.h"
#include "report/classify.h"
#include "report/scrub.h"
#include "report/tail.h"

namespace mirakon::report {
namespace {

constexpr auto kTypeSpacing = std::chrono::seconds(60);
constexpr auto kAttemptWindow = std::chrono::seconds(60);
constexpr std::size_t kAttemptsPerWindow = 10;
constexpr std::size_t kQueueLimit = 50;
constexpr auto kHTTPTimeout = std::chrono::seconds(5);
constexpr auto kFlushInterval = std::chrono::seconds(120);

// True when the monotonic instant `t` lies less than `span` before `now`.
bool Within(MonoTime t, MonoTime now, Duration span) { return now - t < span; }

// Deleting a file that another task already deleted is not an error.
void Remove(const std::string& path) { std::remove(path.c_str()); }

// The leading number of a queue file's name ("<number>-<hex>.json"), or -1
// when the name has none that fits.
long long NameNumber(std::string_view path) {
  std::string_view name = path.substr(path.rfind('/') + 1);
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0) return -1;
  long long n = -1;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + dash, n);
  if (ec != std::errc() || end != name.data() + dash || n < 0) return -1;
  return n;
}

std::string HomeFromEnvironment() {
  const char* home = std::getenv("HOME");
  return home != nullptr ? home : "";
}

}  // namespace

ReporterOptions ReporterOptions::FromBuild() {
  ReporterOptions o;
  o.tunnel_url = build::kTunnelCollectorURL;
  o.direct_url = build::kDirectCollectorURL;
  o.token = build::kReportToken;
  return o;
}

Reporter::Reporter(ReporterOptions options)
    : options_(std::move(options)),
      http_(options_.http != nullptr ? *options_.http : net::DefaultHttpClient()),
      clock_(options_.clock != nullptr ? *options_.clock : RealClock()),
      account_secrets_(AccountNameSecrets(options_.home ? *options_.home : HomeFromEnvironment())),
      secrets_(account_secrets_) {}

Reporter::~Reporter() {
  closing_.Stop();
  WaitForTasks();
}

void Reporter::SetTail(std::function<std::vector<std::string>()> tail) {
  MutexLock lock(mu_);
  tail_ = std::move(tail);
}

bool Reporter::enabled() const { return !options_.enabled || options_.enabled(); }

void Reporter::Report(std::string err_type, std::string detail) {
  try {
    if (closing_.IsStopped() || !enabled()) return;
    const MonoTime now = clock_.MonoNow();
    {
      MutexLock lock(mu_);
      auto it = last_type_.find(err_type);
      if (it != last_type_.end() && Within(it->second, now, kTypeSpacing)) return;
      last_type_[err_type] = now;
    }
    ReapFinishedTasks();
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Room is made before the thread starts, under the same lock as the
    // push, so a running thread is never dropped unjoined.
    MutexLock lock(mu_);
    tasks_.reserve(tasks_.size() + 1);
    std::thread thread([this, err_type = std::move(err_type), detail = std::move(detail), done] {
      try {
        EnqueueNow(err_type, detail);
        Flush();
      } catch (...) {
        // A report task never takes the process down.
      }
      done->store(true);
    });
    tasks_.push_back(Task{std::move(thread), std::move(done)});
  } catch (...) {
    // Not even a thread could be started: the report is lost, the caller
    // goes on.
  }
}

void Reporter::ReapFinishedTasks() {
  std::vector<Task> finished;
  {
    MutexLock lock(mu_);
    auto split = std::partition(tasks_.begin(), tasks_.end(),
                                [](const Task& t) { return !t.done->load(); });
    std::move(split, tasks_.end(), std::back_inserter(finished));
    tasks_.erase(split, tasks_.end());
  }
  for (Task& t : finished) t.thread.join();
}

void Reporter::WaitForTasks() {
  std::vector<Task> all;
  {
    MutexLock lock(mu_);
    all.swap(tasks_);
  }
  for (Task& t : all) t.thread.join();
}

ReportRecord Reporter::Build(std::string_view err_type, std::string_view detail) {
  ReportRecord r;
  r.error_type = IsErrorType(err_type) ? std::string(err_type) : std::string(kOther);
  std::vector<std::string> secrets;
  std::function<std::vector<std::string>()> tail;
  {
    MutexLock lock(mu_);
    secrets = secrets_;
    tail = tail_;
  }
  r.detail = Scrub(detail, secrets);
  if (tail) r.detail = AttachTail(r.detail, tail(), secrets);
  r.ts = FormatRecordTime(clock_.Now());
  r.platform = options_.platform;
  r.client_version = options_.client_version;
  r.core_version = options_.core_version;
  r.os_version = options_.os_version;
  r.install_id = options_.install_id;
  return r;
}

void Reporter::EnqueueNow(std::string_view err_type, std::string_view detail) {
  try {
    if (!enabled()) return;
    if (!files::MakeDirs(options_.dir)) return;
    const std::string body = EncodeRecord(Build(err_type, detail));
    // One writer at a time, from the name to the trim: with several tasks
    // queueing at once the folder would otherwise hold one file more per
    // writer for a moment, and a slow writer's older name could outlive
    // newer files.
    MutexLock queue_lock(queue_mu_);
    const long long number = NextNameNumber(Queued());
    const std::string name = fmt::format("{}-{}.json", number, Hex(SecureRandomBytes(4)));
    const std::string path = files::Join(options_.dir, name);
    // Written whole under a name a flush never reads (".new" does not end in
    // ".json") before anything is dropped: a full disk fails here and leaves
    // the queue as it was.
    const std::string staged = path + ".new";
    if (!files::WriteAtomic(staged, body)) return;
    // Room for the new file, the oldest going first; the new name sorts
    // after every queued one, so the newest files are the ones kept.
    const std::vector<std::string> queue = Queued();
    for (std::size_t i = 0; i + kQueueLimit < queue.size() + 1; ++i) Remove(queue[i]);
    if (std::rename(staged.c_str(), path.c_str()) != 0) Remove(staged);
  } catch (...) {
    // The report is lost; the caller goes on.
  }
}

std::vector<std::string> Reporter::Queued() const {
  std::vector<std::string> out;
  DIR* d = ::opendir(options_.dir.c_str());
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name.size() >= 5 && name.ends_with(".json")) out.push_back(files::Join(options_.dir, name));
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

long long Reporter::NextNameNumber(const std::vector<std::string>& queue) {
  long long number =
      std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.Now().time_since_epoch()).count();
  // A wall clock set back would name the new file before older ones, and the
  // queue's order (and its trimming) would put it first.
  long long newest = -1;
  for (const std::string& path : queue) newest = std::max(newest, NameNumber(path));
  MutexLock lock(mu_);
  newest = std::max(newest, last_name_number_);
  // Past the largest number there is nothing to climb to; such a name can
  // only have been planted, and the new file's order no longer matters.
  if (newest >= 0 && newest < std::numeric_limits<long long>::max()) {
    number = std::max(number, newest + 1);
  }
  last_name_number_ = number;
  return number;
}

bool Reporter::TakeAttempt() {
  MutexLock lock(mu_);
  const MonoTime now = clock_.MonoNow();
  std::erase_if(sent_, [&](MonoTime t) { return !Within(t, now, kAttemptWindow); });
  if (sent_.size() >= kAttemptsPerWindow) return false;
  sent_.push_back(now);
  return true;
}

void Reporter::Flush() {
  try {
    if (!enabled()) return;
    {
      MutexLock lock(mu_);
      if (flushing_) {
        flush_again_ = true;
        return;
      }
      flushing_ = true;
    }
    for (;;) {
      try {
        FlushPass();
      } catch (...) {
        // Dropped like any failure inside reporting; the flag below must
        // still be cleared.
      }
      MutexLock lock(mu_);
      if (!flush_again_ || closing_.IsStopped()) {
        flushing_ = false;
        flush_again_ = false;
        return;
      }
      flush_again_ = false;
    }
  } catch (...) {
  }
}

void Reporter::FlushPass() {
  for (const std::string& path : Queued()) {
    if (closing_.IsStopped() || !TakeAttempt()) return;
    // Only regular files are read, never through a link: whatever appears in
    // the queue folder, nothing but our own records leaves the machine.
    Result<std::string> body = files::Read(path, files::kDataFile);
    if (!body) {
      Remove(path);
      continue;
    }
    if (!send(*body)) return;
    Remove(path);
  }
}

bool Reporter::send(const std::string& body) {
  std::optional<net::HttpProxy> proxy;
  {
    MutexLock lock(mu_);
    proxy = proxy_;
  }
  if (proxy && post(proxy, options_.tunnel_url, body)) return true;
  if (options_.direct_url.empty()) return false;
  return post(std::nullopt, options_.direct_url, body);
}

bool Reporter::post(const std::optional<net::HttpProxy>& proxy, const std::string& url,
                    const std::string& body) {
  if (url.empty()) return false;
  net::HttpRequest req;
  req.method = "POST";
  req.url = url;
  req.headers.emplace_back("Content-Type", "application/json");
  if (!options_.token.empty()) req.headers.emplace_back("X-Report-Token", options_.token);
  req.body = body;
  req.timeout = kHTTPTimeout;
  req.proxy = proxy;
  req.read_body = false;
  // The body and the token go to the collector that was asked and nowhere
  // else: a redirect to another origin is a failed attempt.
  req.redirects = net::Redirects::kSameOrigin;
  auto resp = http_.Do(req);
  return resp && resp->status >= 200 && resp->status <= 299;
}

void Reporter::Loop(StopSignal* stop) {
  MonoTime next = clock_.MonoNow() + kFlushInterval;
  while (clock_.SleepUntil(next, stop)) {
    if ((stop != nullptr && stop->IsStopped()) || closing_.IsStopped()) return;
    Flush();
    // Ticks missed during a long flush are skipped, not caught up.
    const MonoTime now = clock_.MonoNow();
    do {
      next += kFlushInterval;
    } while (next <= now);
  }
}

void Reporter::SetSecrets(std::vector<std::string> secrets) {
  secrets.insert(secrets.end(), account_secrets_.begin(), account_secrets_.end());
  MutexLock lock(mu_);
  secrets_ = std::move(secrets);
}

void Reporter::SetTunnel(int port, std::string user, std::string pass) {
  MutexLock lock(mu_);
  if (port == 0) {
    proxy_.reset();
    return;
  }
  proxy_ = net::HttpProxy{fmt::format("http://127.0.0.1:{}", port), std::move(user), std::move(pass)};
}

}  // namespace mirakon::report
