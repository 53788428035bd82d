// Our own HTTP/1.1 client for plain exchanges. The app's frequent traffic
// (the control interface's poll, the checks through the core's local proxy,
// the direct checks) is plain HTTP; answering it without libcurl keeps the
// TLS stack and the libraries it drags in out of a running app until an
// exchange really needs TLS.

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/mutex.h"
#include "net/http_client.h"
#include "net/http_response_parser.h"
#include "net/plain_http_url.h"

namespace mirakon::net {
namespace {

using Steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Each read takes at most this much; answers are small.
constexpr std::size_t kReadChunk = 16 * 1024;

// Header names are compared ignoring ASCII case, so a caller's "host" counts as "Host".
bool HasHeader(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (ascii::EqualFold(k, name)) return true;
  }
  return false;
}

// Standard padded Base64, used here for the Basic proxy credentials.
std::string Base64(std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four output characters for each started group of three input bytes. Seven bytes give (7+2)/3*4
  // = 12 characters.
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Full three-byte groups only. A remainder of one or two bytes is left for the padded tail.
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(in[i]) << 16 |
                       static_cast<unsigned char>(in[i + 1]) << 8 |
                       static_cast<unsigned char>(in[i + 2]);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left gives two characters and "==". Two bytes left give three characters and "=".
  if (i < in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += i + 1 < in.size() ? kAlphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

// Used only for the elapsed times in error texts.
long long MsSince(Steady::time_point began) {
  return std::chrono::duration_cast<milliseconds>(Steady::now() - began).count();
}

// Gives the int milliseconds that poll takes. Rounding up means 0.4 ms left waits 1 ms instead of
// giving up at once. A past deadline gives 0, and the upper clamp keeps the value inside int.
int MsLeft(Steady::time_point deadline) {
  const auto left = std::chrono::ceil<milliseconds>(deadline - Steady::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

// A socket closed when it goes out of scope.
class Fd {
 public:
  // Takes ownership of fd. A negative value owns nothing.
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The 301/302/303 rewrite of a POST into a GET, as browsers and other
// clients do; 307 and 308 repeat the request as it was.
std::string MethodAfter(int status, const std::string& method) {
  // 301 and 302 turn only POST into GET, so a PUT stays a PUT.
  if ((status == 301 || status == 302) && method == "POST") return "GET";
  // 303 turns every method except HEAD into GET.
  if (status == 303 && method != "HEAD") return "GET";
  return method;
}

// Only these statuses are followed, and then only when the answer also has a Location header.
bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Rejects any text containing CR or LF.
bool Clean(std::string_view s) { return s.find_first_of("\r\n") == std::string_view::npos; }

// One name lookup. A lookup cannot be cancelled, so one that outlives its
// exchange's time-out is kept here and joined later: when the next lookup
// starts, or when the client goes.
struct Lookup {
  // Shared by the lookup thread and the waiting exchange. Whichever side finishes last frees it
  // through the shared_ptr.
  Mutex mu;
  CondVar cv;
  // Set by the worker once rc and addrs hold its result.
  bool done GUARDED_BY(mu) = false;
  int rc GUARDED_BY(mu) = 0;
  std::vector<sockaddr_storage> addrs GUARDED_BY(mu);
};

// The status, headers and body of one request and answer, before any redirect is followed.
struct Hop {
  int status = 0;
  Headers headers;
  std::string body;
};

class PlainHttpClient final : public HttpClient {
 public:
  explicit PlainHttpClient(HttpClient* tls) : tls_(tls) {}
  ~PlainHttpClient() override;
  Result<HttpResponse> Do(const HttpRequest& request) override;

 private:
  // The addresses of `host`, or an error; gives up at `deadline`.
  Result<std::vector<sockaddr_storage>> Resolve(const std::string& host, int port,
                                                Steady::time_point deadline) EXCLUDES(mu_);
  // Sends one request on a new connection and reads one full answer before the deadline. Redirects
  // are left to Do.
  Result<Hop> Exchange(const HttpRequest& request, const PlainUrl& url, const std::string& method,
                       const std::string& body, const Headers& headers, Steady::time_point began,
                       Steady::time_point deadline);

  // Not owned. Null means non-plain requests fail.
  HttpClient* tls_;
  Mutex mu_;
  // Lookup threads that outlived their exchange, each kept with its Lookup until it is joined.
  std::vector<std::pair<std::thread, std::shared_ptr<Lookup>>> late_ GUARDED_BY(mu_);
};

// Swaps the list out under the lock and joins without holding it. A join may wait for a resolver
// that has not answered yet.
PlainHttpClient::~PlainHttpClient() {
  std::vector<std::pair<std::thread, std::shared_ptr<Lookup>>> late;
  {
    MutexLock lock(mu_);
    late.swap(late_);
  }
  for (auto& [t, l] : late) t.join();
}

Result<std::vector<sockaddr_storage>> PlainHttpClient::Resolve(const std::string& host, int port,
                                                               Steady::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // This first call accepts only literal addresses, so an IP host needs no thread.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  const std::string service = std::to_string(port);
  // Captures nothing, so the worker thread can take a copy of it.
  auto collect = [](addrinfo* list) {
    std::vector<sockaddr_storage> out;
    for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
      sockaddr_storage s{};
      // Copies at most addrlen bytes. The rest of the storage stays zero.
      std::memcpy(&s, a->ai_addr, std::min<std::size_t>(a->ai_addrlen, sizeof s));
      out.push_back(s);
    }
    return out;
  };
  addrinfo* list = nullptr;
  // A non-zero result here means the host is a name and is looked up on a thread.
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) == 0) {
    auto out = collect(list);
    ::freeaddrinfo(list);
    return out;
  }
  // A name: looked up on a thread of its own so the time-out holds even
  // when the resolver does not answer.
  {
    MutexLock lock(mu_);
    // Joins and removes the finished late lookups before starting a new one, so the list does not
    // keep growing.
    for (auto it = late_.begin(); it != late_.end();) {
      bool done;
      {
        MutexLock l(it->second->mu);
        done = it->second->done;
      }
      if (done) {
        it->first.join();
        it = late_.erase(it);
      } else {
        ++it;
      }
    }
  }
  auto lookup = std::make_shared<Lookup>();
  // Takes copies of host and service, because the thread may outlive this call.
  std::thread worker([lookup, host, service, collect] {
    addrinfo by_name{};
    by_name.ai_family = AF_UNSPEC;
    by_name.ai_socktype = SOCK_STREAM;
    // AI_ADDRCONFIG returns only the address families the machine has configured.
    by_name.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &by_name, &found);
    std::vector<sockaddr_storage> addrs;
    if (rc == 0) {
      addrs = collect(found);
      ::freeaddrinfo(found);
    }
    // Publishes the result under the lock and wakes the waiting exchange, if one is still waiting.
    MutexLock lock(lookup->mu);
    lookup->rc = rc;
    lookup->addrs = std::move(addrs);
    lookup->done = true;
    lookup->cv.NotifyAll();
  });
  bool done;
  int rc = 0;
  std::vector<sockaddr_storage> addrs;
  {
    MutexLock lock(lookup->mu);
    // Waits until the worker sets done, or until WaitUntil returns false once the deadline has
    // passed.
    while (!lookup->done && lookup->cv.WaitUntil(lookup->mu, deadline)) {
    }
    done = lookup->done;
    rc = lookup->rc;
    addrs = std::move(lookup->addrs);
  }
  // The thread is not joined here. It moves to late_ together with its Lookup and is joined later.
  if (!done) {
    MutexLock lock(mu_);
    late_.emplace_back(std::move(worker), std::move(lookup));
    // Exchange checks for this exact text, so the two must be changed together.
    return Error("timed out");
  }
  // The worker has already published its result, so this join returns quickly.
  worker.join();
  // An empty address list counts as a failed lookup.
  if (rc != 0 || addrs.empty()) return Error("Could not resolve");
  return addrs;
}

Result<Hop> PlainHttpClient::Exchange(const HttpRequest& request, const PlainUrl& url,
                                      const std::string& method, const std::string& body,
                                      const Headers& headers, Steady::time_point began,
                                      Steady::time_point deadline) {
  // Errors always name the caller's method and URL, even on a later redirect hop.
  auto fail = [&](std::string_view why) {
    return Error(fmt::format("{} {}: {}", request.method, request.url, why));
  };
  // Reports how many bytes of the answer arrived before time ran out.
  auto timed_out = [&](std::uint64_t received) {
    return fail(fmt::format("Operation timed out after {} milliseconds with {} bytes received",
                            MsSince(began), received));
  };

  std::optional<PlainUrl> proxy;
  if (request.proxy) proxy = ParsePlainUrl(request.proxy->address);
  // With a proxy, the connection goes to the proxy and the target URL travels in the request line.
  const PlainUrl& peer = proxy ? *proxy : url;
  auto addrs = Resolve(peer.host, peer.port, deadline);
  if (!addrs) {
    // Told apart from a resolver failure only by the text that Resolve returns.
    if (addrs.error().text() == "timed out") {
      return fail(fmt::format("Resolving timed out after {} milliseconds", MsSince(began)));
    }
    return fail(fmt::format("Could not resolve {}: {}", proxy ? "proxy" : "host", peer.host));
  }

  int fd = -1;
  bool connect_timed_out = false;
  // Addresses are tried in the order the lookup returned them. Each attempt shares the one
  // deadline.
  for (const sockaddr_storage& addr : *addrs) {
    // Close-on-exec from the start where the system can, so a program the
    // app starts at this moment (the launcher) never inherits the socket.
#ifdef SOCK_CLOEXEC
    int s = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
#else
    int s = ::socket(addr.ss_family, SOCK_STREAM, 0);
#endif
    // An address family that cannot be opened is skipped.
    if (s < 0) continue;
    // Closes this socket when the iteration ends. A connected socket survives only as the
    // duplicate below.
    Fd guard(s);
    ::fcntl(s, F_SETFD, FD_CLOEXEC);
    ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK);
#ifdef SO_NOSIGPIPE
    const int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
    // The address length passed to connect follows the family: sockaddr_in6 for IPv6, otherwise
    // sockaddr_in.
    const socklen_t len = addr.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    int rc = ::connect(s, reinterpret_cast<const sockaddr*>(&addr), len);
    // A non-blocking connect returns EINPROGRESS. poll then waits for writability until the
    // deadline.
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{s, POLLOUT, 0};
      int n;
      do {
        n = ::poll(&p, 1, MsLeft(deadline));
      } while (n < 0 && errno == EINTR);
      // No address is tried after a time-out, because the deadline is shared.
      if (n == 0) {
        connect_timed_out = true;
        break;
      }
      int err = 0;
      socklen_t errlen = sizeof err;
      ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &errlen);
      // A poll error or a non-zero SO_ERROR counts as a failed connect, and the next address is
      // tried.
      rc = n > 0 && err == 0 ? 0 : -1;
    }
    if (rc == 0) {
      // Duplicates the socket with close-on-exec, since guard closes s. A failed duplicate leaves
      // fd negative and is reported as a failed connection.
      fd = ::fcntl(s, F_DUPFD_CLOEXEC, 0);
      break;
    }
  }
  // A time-out is reported only if no other address connected first.
  if (fd < 0) {
    if (connect_timed_out) {
      return fail(fmt::format("Connection timed out after {} milliseconds", MsSince(began)));
    }
    return fail(
        fmt::format("Failed to connect to {} port {} after {} ms: Couldn't connect to server",
                    peer.host, peer.port, MsSince(began)));
  }
  Fd sock(fd);

  // Through a proxy the request line carries the absolute URL. Directly, it carries only the
  // target.
  std::string out = fmt::format("{} {} HTTP/1.1\r\n", method, proxy ? url.Absolute() : url.target);
  // Headers the caller supplies always win over these defaults.
  if (!HasHeader(headers, "Host")) out += fmt::format("Host: {}\r\n", url.Authority());
  // Basic credentials are added when either the user or the password is non-empty.
  if (proxy && (!request.proxy->user.empty() || !request.proxy->password.empty())) {
    out += "Proxy-Authorization: Basic " +
           Base64(request.proxy->user + ":" + request.proxy->password) + "\r\n";
  }
  if (!HasHeader(headers, "Accept")) out += "Accept: */*\r\n";
  // Any method but GET and HEAD sends a body and its Content-Length, even an empty one: a DELETE
  // with no body sends "Content-Length: 0".
  const bool has_body = method != "GET" && method != "HEAD";
  if (has_body) {
    if (!HasHeader(headers, "Content-Length")) {
      out += fmt::format("Content-Length: {}\r\n", body.size());
    }
    if (!HasHeader(headers, "Content-Type")) {
      out += "Content-Type: application/x-www-form-urlencoded\r\n";
    }
  }
  for (const auto& [k, v] : headers) out += fmt::format("{}: {}\r\n", k, v);
  // Closing after one answer lets a body with no length end when the connection ends.
  if (!HasHeader(headers, "Connection")) out += "Connection: close\r\n";
  out += "\r\n";
  if (has_body) out += body;

  // MSG_NOSIGNAL, where it exists, makes a closed peer give EPIPE instead of a SIGPIPE.
  int flags = 0;
#ifdef MSG_NOSIGNAL
  flags = MSG_NOSIGNAL;
#endif
  std::string_view pending = out;
  // The parser gets HEAD so that it expects no body, and it drops the body when read_body is
  // false.
  HttpResponseParser parser({.head_request = method == "HEAD",
                             .keep_body = request.read_body,
                             .max_body_bytes = request.max_body_bytes});
  // One reusable read buffer of kReadChunk bytes.
  std::string buf(kReadChunk, '\0');
  bool peer_closed = false;
  // Reads while sending too: a peer may answer (and close) before it has
  // taken the whole body, as a refusing proxy does.
  while (parser.state() == HttpResponseParser::State::kMore) {
    // Always waits to read, and waits to write only while request bytes remain.
    pollfd p{fd, static_cast<short>(POLLIN | (pending.empty() ? 0 : POLLOUT)), 0};
    const int n = ::poll(&p, 1, MsLeft(deadline));
    if (n < 0 && errno == EINTR) continue;
    // Both a poll time-out and a poll failure are reported as a time-out.
    if (n <= 0) return timed_out(parser.bytes_seen());
    // Sends as much as the socket takes now. The rest goes on later turns of the loop.
    if (p.revents & POLLOUT) {
      const ssize_t sent = ::send(fd, pending.data(), pending.size(), flags);
      // EAGAIN, EWOULDBLOCK and EINTR only mean "try again". EPIPE and ECONNRESET stop the sending
      // but keep the reading.
      if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        if (errno == EPIPE || errno == ECONNRESET) {
          pending = {};  // the answer, if any, is still to be read
          continue;
        }
        return fail("Failed sending data to the peer");
      }
      // Partial sends are common on a non-blocking socket.
      if (sent > 0) pending.remove_prefix(static_cast<std::size_t>(sent));
    }
    // A hang-up or error is also read, so that recv reports the end or the failure.
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t got = ::recv(fd, buf.data(), buf.size(), 0);
      // Nothing readable yet, so poll again.
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      if (got < 0) {
        // A reset before any answer byte fails outright. After that, Close decides whether the
        // answer is complete.
        if (parser.bytes_seen() == 0) return fail("Recv failure: Connection reset by peer");
        // A body that runs to the end of the connection is complete here. Any other unfinished
        // answer fails.
        parser.Close();
        break;
      }
      // An orderly close by the peer.
      if (got == 0) {
        peer_closed = true;
        parser.Close();
        break;
      }
      // The parser keeps its own state, which the loop condition checks.
      parser.Feed(std::string_view(buf.data(), static_cast<std::size_t>(got)));
    }
  }
  (void)peer_closed;
  // Checked first, so an oversized body is reported as such.
  if (parser.body_too_large()) return fail("response body too large");
  if (parser.state() != HttpResponseParser::State::kDone) return fail(parser.error());
  // Copies the status and headers, and moves the body out of the parser.
  return Hop{parser.status(), parser.headers(), std::move(parser.body())};
}

Result<HttpResponse> PlainHttpClient::Do(const HttpRequest& request) {
  auto fail = [&](std::string_view why) {
    return Error(fmt::format("{} {}: {}", request.method, request.url, why));
  };
  auto url = ParsePlainUrl(request.url);
  std::optional<PlainUrl> proxy;
  if (request.proxy) proxy = ParsePlainUrl(request.proxy->address);
  const bool plain = url && url->scheme == "http" &&
                     (!request.proxy || (proxy && proxy->scheme == "http" && proxy->target == "/"));
  // A malformed URL also goes to tls_ when there is one, and the error wording comes from that
  // client.
  if (!plain) {
    if (tls_ != nullptr) return tls_->Do(request);
    return fail(url ? "unsupported URL or proxy" : "malformed URL");
  }
  // A space, tab or line break in the method would break the request line.
  if (request.method.empty() || request.method.find_first_of(" \t\r\n") != std::string::npos) {
    return fail("invalid method");
  }
  // Names must be non-empty and free of colons, and no name or value may contain CR or LF.
  for (const auto& [k, v] : request.headers) {
    // A line break would start a header (or a request) of its own.
    if (k.empty() || !Clean(k) || !Clean(v) || k.find(':') != std::string::npos) {
      return fail("invalid header");
    }
  }

  // One deadline covers every hop, including the lookups and connects.
  const auto began = Steady::now();
  const auto deadline = began + request.timeout;
  // Same-origin redirects are compared with the first URL, not with the previous hop.
  const std::string origin = url->Origin();
  std::string method = request.method;
  std::string body = request.body;
  Headers headers = request.headers;
  PlainUrl at = *url;
  std::string at_text = request.url;
  // hops counts the redirects followed so far.
  for (int hops = 0;; ++hops) {
    auto hop = Exchange(request, at, method, body, headers, began, deadline);
    // The error already names the caller's method and URL.
    if (!hop) return hop.error();
    // Takes the first Location header. Any repeats are ignored.
    const std::string* location = nullptr;
    for (const auto& [k, v] : hop->headers) {
      if (ascii::EqualFold(k, "Location")) {
        location = &v;
        break;
      }
    }
    // A redirect status without a Location header is returned as the final answer.
    if (!IsRedirect(hop->status) || location == nullptr) {
      HttpResponse resp;
      resp.status = hop->status;
      resp.headers = std::move(hop->headers);
      // resp.url holds the text of the URL that answered, which is the caller's own URL when there
      // was no redirect.
      if (request.read_body) resp.body = std::move(hop->body);
      resp.url = at_text;
      return resp;
    }
    // With max_redirects 10, ten redirects are followed and the eleventh fails. With 0, the first
    // redirect fails.
    if (hops >= request.max_redirects) {
      if (request.redirects == Redirects::kSameOrigin) {
        return fail(fmt::format("more than {} redirects", request.max_redirects));
      }
      return fail(fmt::format("Maximum ({}) redirects followed", request.max_redirects));
    }
    // The Location value is turned into next_text with the current URL at, and then parsed.
    auto next_text = ResolveLocation(at, *location);
    auto next = next_text ? ParsePlainUrl(*next_text) : std::nullopt;
    // In same-origin mode a target that is unreadable, or has a different origin, ends the
    // exchange before anything is sent to it.
    if (request.redirects == Redirects::kSameOrigin) {
      if (!next || next->Origin() != origin) return fail("redirect to another origin refused");
    } else if (!next) {
      return fail("redirect to an unsupported URL refused");
    }
    // next is non-empty from here on, because both branches above return when it is empty.
    const std::string next_method = MethodAfter(hop->status, method);
    // The body is dropped only when the method changes, as in POST to GET.
    if (next_method != method) body.clear();
    method = next_method;
    // Once removed, these headers stay removed for every later hop, even if the redirects return
    // to the first site.
    if (next->Origin() != at.Origin()) {
      // Credentials given for one site never go to another.
      std::erase_if(headers, [](const auto& h) {
        return ascii::EqualFold(h.first, "Authorization") || ascii::EqualFold(h.first, "Cookie");
      });
    }
    if (next->scheme != "http") {
      // The rest of the exchange needs TLS: handed over with what is left
      // of the time and the hops.
      const auto left = std::chrono::ceil<milliseconds>(deadline - Steady::now());
      // No TLS client, or no time left, ends the exchange here.
      if (tls_ == nullptr || left <= milliseconds::zero()) return fail("redirect to https refused");
      HttpRequest rest = request;
      rest.url = *next_text;
      rest.method = method;
      rest.body = body;
      rest.headers = headers;
      rest.timeout = left;
      // The hops already used are subtracted. With a limit of 10, a redirect to https at hops 2
      // leaves 7.
      rest.max_redirects = request.max_redirects - hops - 1;
      auto resp = tls_->Do(rest);
      if (resp) return resp;
      // The TLS client's prefix names the redirected request. It is replaced so that the error
      // names the caller's request.
      const std::string prefix = fmt::format("{} {}: ", rest.method, rest.url);
      const std::string& text = resp.error().text();
      return fail(text.starts_with(prefix) ? std::string_view(text).substr(prefix.size())
                                           : std::string_view(text));
    }
    // As libcurl reports where it landed: scheme and host in lower case.
    at_text = next->Absolute();
    at = std::move(*next);
  }
}

}  // namespace

// tls may be null. It must outlive the returned client.
std::unique_ptr<HttpClient> NewPlainHttpClient(HttpClient* tls) {
  return std::make_unique<PlainHttpClient>(tls);
}

}  // namespace mirakon::net
