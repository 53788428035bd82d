/*
 * Answers each request through the test's handler, or with a bare 204 carrying the request URL
 * when no handler is set. Every request is recorded before it is answered.
 */
#include "fakes/fake_http_client.h"

namespace mirakon::fakes {

void FakeHttpClient::SetHandler(Handler handler) {
  MutexLock lock(mu_);
  handler_ = std::move(handler);
}

void FakeHttpClient::SetStatus(int status) {
  SetHandler([status](const net::HttpRequest& req) -> Result<net::HttpResponse> {
    net::HttpResponse resp;
    resp.status = status;
    resp.url = req.url;
    return resp;
  });
}

Result<net::HttpResponse> FakeHttpClient::Do(const net::HttpRequest& request) {
  Handler handler;
  {
    MutexLock lock(mu_);
    requests_.push_back(request);
    // The handler is copied under the lock and called after the lock is released, so a handler may
    // itself call RequestCount or SetHandler without deadlock.
    handler = handler_;
  }
  if (handler) return handler(request);
  net::HttpResponse resp;
  resp.status = 204;
  resp.url = request.url;
  return resp;
}

std::vector<net::HttpRequest> FakeHttpClient::Requests() const {
  MutexLock lock(mu_);
  return requests_;
}

std::size_t FakeHttpClient::RequestCount() const {
  MutexLock lock(mu_);
  return requests_.size();
}

}  // namespace mirakon::fakes
