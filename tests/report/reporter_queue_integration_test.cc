// The report queue under pressure: a disk that fills while reports are
// queued (a 64 KiB tmpfs in a private mount namespace, so it needs root),
// and a thousand reports queued at once from several tasks, the folder
// watched through inotify so every moment of it is counted.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/json.h"
#include "fakes/bounded_wait.h"
#include "fakes/collector_server.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_http_client.h"
#include "fakes/temp_dir.h"
#include "report/classify.h"
#include "report/reporter.h"

namespace mirakon::report {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kQueueLimit = 50;

ReporterOptions BaseOptions(const std::string& dir, Clock* clock) {
  ReporterOptions o;
  o.dir = dir;
  o.platform = "linux";
  o.client_version = "1.1.1";
  o.core_version = "1.14.3";
  o.install_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  o.home = "/home/tester";
  o.clock = clock;
  return o;
}

// Every entry of the folder, by name, with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return out;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    auto body = files::Read(files::Join(dir, name));
    out[name] = body ? *body : "<unreadable>";
  }
  ::closedir(d);
  return out;
}

class DiskFullTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    // Only this process sees the mount, and it goes with the process.
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0)
        << std::strerror(errno);
    mnt_ = tmp_.Sub("small");
    ASSERT_TRUE(files::MakeDirs(mnt_));
    ASSERT_EQ(::mount("tmpfs", mnt_.c_str(), "tmpfs", 0, "size=64k,mode=0700"), 0)
        << std::strerror(errno);
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) ::umount2(mnt_.c_str(), MNT_DETACH);
  }

  fakes::TempDir tmp_;
  std::string mnt_;
  bool mounted_ = false;
};

// Reports keep coming after the disk is full: each either lands whole or
// leaves the queue exactly as it was (no file lost, changed or left half
// written), the reporter goes on working, and once the collector answers
// every queued record is sent whole.
TEST_F(DiskFullTest, NothingQueuedIsLostAndNoHalfRecordIsSent) {
  fakes::CollectorServer collector;
  ASSERT_TRUE(collector.Start());
  collector.SetStatus(503);
  fakes::FakeClock clock;
  const std::string dir = files::Join(mnt_, "reports");
  ReporterOptions o = BaseOptions(dir, &clock);
  o.direct_url = collector.Url("/report");
  Reporter reporter(o);
  // Long lines, so a record spans more than one page and can fail midway.
  reporter.SetTail([] { return std::vector<std::string>(12, std::string(400, 't')); });

  int failed = 0;
  for (int i = 0; i < 40; ++i) {
    const auto before = Snapshot(dir);
    reporter.EnqueueNow(i % 2 ? "routing_fail" : "crash", "report " + std::to_string(i) + " " +
                                                              std::string(3000, 'd'));
    const auto after = Snapshot(dir);
    for (const auto& [name, body] : before) {
      auto it = after.find(name);
      ASSERT_NE(it, after.end()) << "report " << i << " lost " << name;
      EXPECT_EQ(it->second, body) << name;
    }
    for (const auto& [name, body] : after) {
      EXPECT_TRUE(name.ends_with(".json")) << "left behind: " << name;
    }
    ASSERT_LE(after.size(), before.size() + 1);
    if (after.size() == before.size()) ++failed;
  }
  ASSERT_GT(failed, 0) << "the disk never filled: the test proves nothing";
  ASSERT_GT(Snapshot(dir).size(), 0u);

  // The background path on a full disk: the task ends, the queue stands.
  const auto full = Snapshot(dir);
  reporter.Report("connect_fail", std::string(3000, 'x'));
  fakes::RunWithin([&] { reporter.WaitForTasks(); }, "the report task on a full disk");
  EXPECT_EQ(Snapshot(dir), full);

  // Attempts refused so far (the task above tried one) do not count.
  const std::size_t refused = collector.RequestCount();
  collector.SetStatus(204);
  for (int pass = 0; pass < 20 && !Snapshot(dir).empty(); ++pass) {
    clock.Advance(61s);  // past the attempt limit's window
    reporter.Flush();
  }
  EXPECT_TRUE(Snapshot(dir).empty());
  std::multiset<std::string> sent;
  const auto requests = collector.Requests();
  for (std::size_t k = refused; k < requests.size(); ++k) {
    const auto& r = requests[k];
    auto doc = json::Parse(r.body);
    EXPECT_TRUE(doc && doc->is_object()) << "half a record: " << r.body.substr(0, 80);
    sent.insert(r.body);
  }
  std::multiset<std::string> queued;
  for (const auto& [name, body] : full) queued.insert(body);
  EXPECT_TRUE(sent == queued) << sent.size() << " sent, " << queued.size() << " queued";
  collector.Stop();
}

// Watches a folder through inotify: the number of queue files after each
// change, and every queue file name that ever appeared.
class QueueWatch {
 public:
  explicit QueueWatch(const std::string& dir) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(fd_, 0) << std::strerror(errno);
    EXPECT_GE(::inotify_add_watch(fd_, dir.c_str(),
                                  IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM),
              0)
        << std::strerror(errno);
  }
  ~QueueWatch() { ::close(fd_); }

  // Returns when events wait or after `limit`.
  void Wait(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    (void)::poll(&p, 1, static_cast<int>(limit.count()));
  }

  // Reads the events queued so far.
  void Drain() {
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        if (e->mask & IN_Q_OVERFLOW) overflowed_ = true;
        if (e->len == 0) continue;
        const std::string name(e->name);
        if (!name.ends_with(".json")) continue;
        if (e->mask & (IN_CREATE | IN_MOVED_TO)) {
          ++count_;
          seen_.insert(name);
        }
        if (e->mask & (IN_DELETE | IN_MOVED_FROM)) --count_;
        max_ = std::max(max_, count_);
      }
    }
  }

  long max() const { return max_; }
  bool overflowed() const { return overflowed_; }
  const std::set<std::string>& seen() const { return seen_; }

 private:
  int fd_ = -1;
  long count_ = 0;
  long max_ = 0;
  bool overflowed_ = false;
  std::set<std::string> seen_;
};

// 1,000 reports of every type from eight tasks at once, through EnqueueNow
// so the per-type spacing thins none of them: the folder never holds more
// than 50 queue files, and the 50 kept are the newest ones written.
TEST(ReporterQueueTest, ThousandReportsFromSeveralTasksKeepTheNewestFifty) {
  fakes::TempDir tmp;
  fakes::FakeClock clock;
  fakes::FakeHttpClient http;
  const std::string dir = tmp.Sub("reports");
  ASSERT_TRUE(files::MakeDirs(dir));
  ReporterOptions o = BaseOptions(dir, &clock);
  o.http = &http;
  Reporter reporter(o);
  QueueWatch watch(dir);
  // Read while the tasks run, so the kernel's event queue cannot fill.
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      watch.Wait(50ms);
      watch.Drain();
    }
  });

  constexpr int kTasks = 8;
  constexpr int kEach = 125;
  const std::string_view kTypes[] = {kConnectFail, kRealityHandshakeFail, kRulesetLoadFail,
                                     kRoutingFail, kCrash, kOther};
  std::vector<std::thread> tasks;
  for (int t = 0; t < kTasks; ++t) {
    tasks.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        reporter.EnqueueNow(kTypes[static_cast<std::size_t>(t + i) % std::size(kTypes)],
                            "task " + std::to_string(t) + " report " + std::to_string(i));
        if (t == 0) clock.Advance(1ms);
      }
    });
  }
  for (auto& t : tasks) fakes::JoinWithin(t, "a queueing task");
  done.store(true);
  fakes::JoinWithin(reader, "the folder watcher");
  watch.Drain();

  ASSERT_FALSE(watch.overflowed());
  ASSERT_EQ(watch.seen().size(), static_cast<std::size_t>(kTasks * kEach));
  EXPECT_LE(watch.max(), static_cast<long>(kQueueLimit));
  const std::vector<std::string> kept = reporter.Queued();
  ASSERT_EQ(kept.size(), kQueueLimit);
  // Names sort in the order they were given out: the last 50 of them.
  auto first_kept = watch.seen().end();
  std::advance(first_kept, -static_cast<long>(kQueueLimit));
  const std::vector<std::string> newest(first_kept, watch.seen().end());
  std::vector<std::string> kept_names;
  for (const std::string& path : kept) kept_names.push_back(path.substr(path.rfind('/') + 1));
  EXPECT_EQ(kept_names, newest);
}

}  // namespace
}  // namespace mirakon::report
