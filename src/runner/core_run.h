// Thread safety: any thread. A CoreRun is shared by the Runner (while it is
// the current process), the start that launched it, its output reader and
// its exit watcher; each member says how it is shared.
//
// One launched core process and what its tasks share: its log file, its
// ring of recent lines, the signals that mark its end. The Runner's Start,
// Stop, output reader, exit watcher and restarts (core_process.cc) use it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/mutex.h"
#include "platform/process.h"
#include "runner/ring.h"
#include "runner/start_config.h"

namespace mirakon::runner {

// core.log of one process: created if missing, emptied if present, 0600,
// every write going to the current end (the launcher's writer appends to
// the same file). A file that cannot be opened costs only the file.
class CoreLog {
 public:
  CoreLog() = default;
  ~CoreLog();
  CoreLog(const CoreLog&) = delete;
  CoreLog& operator=(const CoreLog&) = delete;

  // Opens `path`; a link or anything but a regular file at the name is not
  // opened (the data folder is writable by the user's other programs, and
  // a direct start runs as root). Returns whether the file is open.
  bool Open(const std::string& path) EXCLUDES(mu_);
  // Writes `line` and an LF; nothing when closed.
  void WriteLine(std::string_view line) EXCLUDES(mu_);
  void Close() EXCLUDES(mu_);

 private:
  Mutex mu_;
  int fd_ GUARDED_BY(mu_) = -1;
};

struct CoreRun {
  CoreRun(std::unique_ptr<platform::Process> p, CoreEndpoints ep, std::shared_ptr<CoreLog> l)
      : process(std::move(p)), endpoints(std::move(ep)), log(std::move(l)) {}

  const std::unique_ptr<platform::Process> process;
  // This process's own copy: a later start never changes what its tasks
  // talk to.
  const CoreEndpoints endpoints;
  // Fired by the exit watcher, under the Runner's mu_, when the process has
  // ended: ends this process's health loop, route poller and start-up wait.
  StopSignal ended;
  // Fired by the output reader at the end of the output.
  StopSignal output_done;
  // Fired by the exit watcher once it has set the state for the end.
  StopSignal settled;
  // The recent output lines: written by the reader, read by the watcher.
  Ring ring;
  // Written by the reader; closed by the watcher.
  const std::shared_ptr<CoreLog> log;

  // The root side's refusal, when the output announced one.
  void SetRefusal(std::string reason) EXCLUDES(mu_);
  std::optional<std::string> Refusal() const EXCLUDES(mu_);

 private:
  mutable Mutex mu_;
  std::optional<std::string> refusal_ GUARDED_BY(mu_);
};

// Whether a TCP connection to 127.0.0.1:`port` is accepted within
// `timeout`. The connection is closed again at once.
bool DialLoopback(int port, std::chrono::milliseconds timeout);

}  // namespace mirakon::runner
