// Thread safety: Listen, Start and Stop belong to the thread that owns the
// server; SetUpstream may be called from any thread.
//
// The stand-in core's network side: one listener per HTTP proxy inbound and
// one for the control interface, an accept thread, and one thread per
// connection (at most kMaxConnections at a time; more are closed at once).
// Stop wakes every thread through a pipe and joins them all.
#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "base/result.h"
#include "config.h"
#include "connections.h"
#include "log.h"
#include "proxy_session.h"
#include "socket_io.h"

namespace mirakon::fakes::standin {

class CoreServer {
 public:
  static constexpr std::size_t kMaxConnections = 256;

  CoreServer(CoreConfig config, const Logger& log);
  ~CoreServer();
  CoreServer(const CoreServer&) = delete;
  CoreServer& operator=(const CoreServer&) = delete;

  // Binds every listener and logs where each one listens. Errors read like
  // the core's: "start inbound/mixed[report-in]: listen tcp ...: bind: ...".
  Status Listen();
  // Starts accepting. REQUIRES: Listen succeeded.
  void Start();
  // Closes the listeners, ends every connection and joins every thread.
  void Stop();

  void SetUpstream(Upstream mode) { upstream_.store(mode); }

 private:
  struct Listener {
    int fd = -1;
    const ProxyInbound* inbound = nullptr;  // nullptr: the control interface
  };
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void AcceptLoop();
  void ServeController(int fd);
  void ReapFinished();

  const CoreConfig config_;
  const Logger& log_;
  ConnectionTable table_;
  std::atomic<Upstream> upstream_{Upstream::kForward};
  int stop_pipe_[2] = {-1, -1};  // one byte written by Stop; never read
  std::vector<Listener> listeners_;
  std::thread acceptor_;
  // Touched by the accept thread only, and by Stop after it joined that
  // thread.
  std::vector<Worker> workers_;
  bool stopped_ = false;
};

}  // namespace mirakon::fakes::standin
