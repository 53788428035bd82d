// Thread safety: any thread.
//
// An HttpClient that records every request and answers through a handler the
// test sets (204 by default), for unit tests that must not touch sockets.
#pragma once

#include <functional>
#include <vector>

#include "base/mutex.h"
#include "net/http_client.h"

namespace mirakon::fakes {

class FakeHttpClient final : public net::HttpClient {
 public:
  using Handler = std::function<Result<net::HttpResponse>(const net::HttpRequest&)>;

  // Runs on the caller's thread, without the fake's lock.
  void SetHandler(Handler handler) EXCLUDES(mu_);
  // Every request gets this status.
  void SetStatus(int status) EXCLUDES(mu_);

  Result<net::HttpResponse> Do(const net::HttpRequest& request) override EXCLUDES(mu_);

  std::vector<net::HttpRequest> Requests() const EXCLUDES(mu_);
  std::size_t RequestCount() const EXCLUDES(mu_);

 private:
  mutable Mutex mu_;
  Handler handler_ GUARDED_BY(mu_);
  std::vector<net::HttpRequest> requests_ GUARDED_BY(mu_);
};

}  // namespace mirakon::fakes
