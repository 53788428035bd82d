// Thread safety: implementations may be called from any thread at the same
// time; each call is one independent exchange.
//
// The HTTP layer of the application: connectivity checks, the route poller
// and report delivery each make one request and wait for its answer. Every
// exchange opens its own connection, which is closed afterwards (keep-alive
// off), so a dead route never poisons the next exchange.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace mirakon::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A plain HTTP proxy ("http://host:port") that wants Basic proxy
// authorization with `user` and `password` (both empty: no authorization).
struct HttpProxy {
  std::string address;
  std::string user;
  std::string password;
};

// Which redirects an exchange follows.
enum class Redirects {
  kAny,         // to any http:// or https:// URL
  kSameOrigin,  // only to the same scheme, host and port; a redirect to
                // another origin fails the exchange, and nothing (body,
                // headers) reaches that origin
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // absolute http:// or https:// URL
  Headers headers;
  std::string body;
  // Bounds the whole exchange: connecting, sending, every redirect and
  // reading the answer.
  std::chrono::milliseconds timeout{5000};
  // Every request, loopback targets included, goes through this proxy when
  // set. When unset no proxy is used, whatever the environment says.
  std::optional<HttpProxy> proxy;
  // Redirects are followed up to this many hops; one more is an error.
  int max_redirects = 10;
  Redirects redirects = Redirects::kAny;
  // When false the final answer's body is drained and dropped.
  bool read_body = true;
  // A longer body fails the exchange rather than filling memory.
  std::size_t max_body_bytes = std::size_t{4} << 20;
};

struct HttpResponse {
  int status = 0;      // of the final answer, after redirects
  std::string body;    // empty unless HttpRequest::read_body
  std::string url;     // the URL that gave the final answer
  Headers headers;     // of the final answer, in the order received
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Performs one exchange. Any answer with a status line is a value, whatever
  // its status; transport failures, time-outs, too many redirects, a
  // redirect that `redirects` forbids and malformed requests are errors
  // whose text names the method and the URL (never the proxy's
  // credentials).
  virtual Result<HttpResponse> Do(const HttpRequest& request) = 0;
};

// The libcurl client. Stateless: one instance may serve the whole process.
// libcurl is loaded by the first exchange; when it cannot be, every
// exchange fails.
std::unique_ptr<HttpClient> NewCurlHttpClient();

// Our own HTTP/1.1 client for http:// URLs, direct or through an http://
// proxy. What it cannot serve (an https:// URL or proxy, a redirect to
// https://) goes to `tls`, or fails when `tls` is nullptr; `tls` must
// outlive the client. A name lookup that outlives its exchange's time-out
// is joined by a later exchange or when the client is destroyed.
std::unique_ptr<HttpClient> NewPlainHttpClient(HttpClient* tls);

// Plain exchanges by our own client and the rest by libcurl, which is
// loaded only when an exchange needs it.
std::unique_ptr<HttpClient> NewHttpClient();

// A process-wide NewHttpClient(); never destroyed, so threads may use it
// while the process exits.
HttpClient& DefaultHttpClient();

}  // namespace mirakon::net
