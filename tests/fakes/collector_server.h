// Thread safety: any thread.
//
// A small HTTP/1.1 server on a free loopback port that records every request
// it receives (method, target, headers, body) and answers as the test says:
// a status, a redirect, or no answer at all. Each connection is served once
// and closed, like the collectors the reporter talks to.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "base/result.h"
#include "net/http_client.h"

namespace mirakon::fakes {

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent: a path, or an absolute URL from a proxy client
  net::Headers headers;
  std::string body;

  // The first header of that name (any letter case), or "" when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

struct CollectorReply {
  int status = 204;
  net::Headers headers;  // e.g. {"Location", "/elsewhere"}
  std::string body;
  bool hang = false;     // read the request, never answer (until Stop)
};

class CollectorServer {
 public:
  using Handler = std::function<CollectorReply(const RecordedRequest&)>;

  CollectorServer() = default;
  ~CollectorServer();
  CollectorServer(const CollectorServer&) = delete;
  CollectorServer& operator=(const CollectorServer&) = delete;

  // Listens on 127.0.0.1 at a port the system picks.
  Status Start() EXCLUDES(mu_);
  // Closes the listener, wakes hanging connections and joins every thread.
  void Stop() EXCLUDES(mu_);

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string Url(std::string_view path) const;

  // Answers every request with `status` (204 until told otherwise).
  void SetStatus(int status) EXCLUDES(mu_);
  // The handler runs on the connection's thread, without the server's lock.
  void SetHandler(Handler handler) EXCLUDES(mu_);

  std::vector<RecordedRequest> Requests() const EXCLUDES(mu_);
  std::size_t RequestCount() const EXCLUDES(mu_);

 private:
  void AcceptLoop();
  void Serve(int fd);

  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};  // written once by Stop; every poll watches it
  int port_ = 0;
  std::thread acceptor_;

  mutable Mutex mu_;
  Handler handler_ GUARDED_BY(mu_);
  std::vector<RecordedRequest> requests_ GUARDED_BY(mu_);
  std::vector<std::thread> connections_ GUARDED_BY(mu_);
  bool stopping_ GUARDED_BY(mu_) = false;
};

}  // namespace mirakon::fakes
