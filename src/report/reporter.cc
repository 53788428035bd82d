#include "report/reporter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "base/files.h"
#include "base/hex.h"
#include "base/random.h"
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

// True when `t` lies less than `span` before `now`. An instant after `now`
// means the wall clock was set back; it counts as long past, so a clock
// change never silences reporting.
bool Within(TimePoint t, TimePoint now, Duration span) { return t <= now && now - t < span; }

// A queued file's bytes. Only regular files are read, never through a link:
// whatever appears in the queue folder, nothing but our own records leaves
// the machine.
std::optional<std::string> ReadQueued(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string out;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Deleting a file that another task already deleted is not an error.
void Remove(const std::string& path) { std::remove(path.c_str()); }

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
      clock_(options_.clock != nullptr ? *options_.clock : RealClock()) {}

Reporter::~Reporter() {
  closing_ = true;
  WaitForTasks();
}

void Reporter::SetTail(std::function<std::vector<std::string>()> tail) {
  MutexLock lock(mu_);
  tail_ = std::move(tail);
}

bool Reporter::enabled() const { return !options_.enabled || options_.enabled(); }

void Reporter::Report(std::string err_type, std::string detail) {
  try {
    if (closing_ || !enabled()) return;
    const TimePoint now = clock_.Now();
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

report::Report Reporter::Build(std::string_view err_type, std::string_view detail) {
  report::Report r;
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
  r.ts = FormatReportTime(clock_.Now());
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
    const std::string body = EncodeReport(Build(err_type, detail));
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.Now().time_since_epoch());
    const std::string name = fmt::format("{}-{}.json", ns.count(), Hex(SecureRandomBytes(4)));
    // Written aside and renamed, so a flush never sends half a record. No
    // sync to disk: a report is not worth the wait, and the page cache
    // outlives a crash of this process.
    const std::string path = files::Join(options_.dir, name);
    const std::string temp = path + ".tmp";
    if (!files::Write(temp, body) || std::rename(temp.c_str(), path.c_str()) != 0) {
      Remove(temp);
      return;
    }
    std::vector<std::string> queue = Queued();
    for (std::size_t i = 0; i + kQueueLimit < queue.size(); ++i) Remove(queue[i]);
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

bool Reporter::allow() {
  MutexLock lock(mu_);
  const TimePoint now = clock_.Now();
  std::erase_if(sent_, [&](TimePoint t) { return !Within(t, now, kAttemptWindow); });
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
      if (!flush_again_ || closing_) {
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
    if (closing_ || !allow()) return;
    std::optional<std::string> body = ReadQueued(path);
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
  auto resp = http_.Do(req);
  return resp && resp->status >= 200 && resp->status <= 299;
}

void Reporter::Loop(StopSignal* stop) {
  TimePoint next = clock_.Now() + kFlushInterval;
  while (clock_.SleepUntil(next, stop)) {
    if ((stop != nullptr && stop->IsStopped()) || closing_) return;
    Flush();
    // Ticks missed during a long flush are skipped, not caught up.
    const TimePoint now = clock_.Now();
    do {
      next += kFlushInterval;
    } while (next <= now);
  }
}

void Reporter::SetSecrets(std::vector<std::string> secrets) {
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
