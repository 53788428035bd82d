/*
 * A loopback HTTP server for tests. Start binds port 0, reads back the port the system chose and
 * starts an accept thread. Each accepted connection gets a thread running Serve, which reads one
 * request, records it under the lock, asks the handler for a reply, writes it and closes. Every
 * poll also watches one pipe: Stop sets stopping_, writes a byte to it, joins the acceptor and
 * then every connection thread, and closes the descriptors. The byte is never read, so the pipe
 * stays readable and every later poll returns at once.
 */
#include "fakes/collector_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/ascii.h"

namespace mirakon::fakes {
namespace {

// Header names match regardless of ASCII letter case, so "content-length" finds "Content-Length".
bool SameName(std::string_view a, std::string_view b) { return ascii::EqualFold(a, b); }

// Codes outside this list get the generic phrase "Status"; only the code itself matters to a
// client.
const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// Waits until `fd` is readable or the server is stopping. False on stop.
bool WaitReadable(int fd, int wake_fd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  for (;;) {
    int r = ::poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (fds[1].revents != 0) return false;
    return true;
  }
}

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL keeps a client that has already closed from raising SIGPIPE in the test
    // program; any write error simply drops the rest of the reply.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string RecordedRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (SameName(k, name)) return v;
  }
  // "" is also what a header present with an empty value gives; HasHeader tells the two apart.
  return "";
}

bool RecordedRequest::HasHeader(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (SameName(k, name)) return true;
  }
  return false;
}

CollectorServer::~CollectorServer() { Stop(); }

Status CollectorServer::Start() {
  // Descriptors opened before a later failure stay set and are closed by Stop, which the
  // destructor calls.
  if (::pipe2(wake_, O_CLOEXEC) != 0) return Error(fmt::format("pipe: {}", std::strerror(errno)));
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return Error(fmt::format("socket: {}", std::strerror(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname below reads it back into port_.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0) {
    return Error(fmt::format("listen: {}", std::strerror(errno)));
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // The thread starts only after every step has succeeded, so an error return leaves acceptor_ not
  // joinable, and Stop checks for that.
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return OkStatus();
}

void CollectorServer::Stop() {
  std::vector<std::thread> connections;
  {
    MutexLock lock(mu_);
    // A second Stop, such as the destructor's after an explicit call, returns here.
    if (stopping_) return;
    stopping_ = true;
  }
  if (wake_[1] >= 0) {
    char b = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_[1], &b, 1);
  }
  // The acceptor is joined before connections_ is swapped out. AcceptLoop checks stopping_ under
  // mu_ before adding a thread, so no thread can be added after the swap.
  if (acceptor_.joinable()) acceptor_.join();
  {
    MutexLock lock(mu_);
    connections.swap(connections_);
  }
  for (auto& t : connections) t.join();
  // Each descriptor is reset to -1 so no later call closes it twice.
  for (int* fd : {&listen_fd_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

// Before Start, port_ is 0, giving a URL with port 0.
std::string CollectorServer::Url(std::string_view path) const {
  return fmt::format("http://127.0.0.1:{}{}", port_, path);
}

void CollectorServer::SetStatus(int status) {
  SetHandler([status](const RecordedRequest&) {
    CollectorReply reply;
    reply.status = status;
    return reply;
  });
}

void CollectorServer::SetHandler(Handler handler) {
  MutexLock lock(mu_);
  handler_ = std::move(handler);
}

std::vector<RecordedRequest> CollectorServer::Requests() const {
  MutexLock lock(mu_);
  return requests_;
}

std::size_t CollectorServer::RequestCount() const {
  MutexLock lock(mu_);
  return requests_.size();
}

// A failed accept is retried. A connection accepted while Stop is running is closed, not served.
void CollectorServer::AcceptLoop() {
  for (;;) {
    if (!WaitReadable(listen_fd_, wake_[0])) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    MutexLock lock(mu_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    connections_.emplace_back([this, fd] { Serve(fd); });
  }
}

// Data accumulates until the header end and Content-Length bytes of body have arrived. Example:
// "\r\n\r\n" found at offset 100 with Content-Length 5 needs 100 + 4 + 5 = 109 bytes.
void CollectorServer::Serve(int fd) {
  std::string data;
  std::size_t header_end = std::string::npos;
  std::size_t content_length = 0;
  RecordedRequest req;
  char buf[16384];
  for (;;) {
    if (header_end != std::string::npos && data.size() >= header_end + 4 + content_length) break;
    if (!WaitReadable(fd, wake_[0])) {
      ::close(fd);
      return;
    }
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return;
    }
    data.append(buf, static_cast<std::size_t>(n));
    if (header_end == std::string::npos) {
      // The header is parsed only once, on the first read that completes it.
      header_end = data.find("\r\n\r\n");
      if (header_end == std::string::npos) continue;
      std::string_view head(data.data(), header_end);
      std::size_t eol = head.find("\r\n");
      std::string_view line = head.substr(0, eol);
      // The request line is split at its first and last space: "GET /x HTTP/1.1" gives method
      // "GET" and target "/x". With fewer than two spaces both stay empty.
      std::size_t sp1 = line.find(' ');
      std::size_t sp2 = line.rfind(' ');
      if (sp1 != std::string_view::npos && sp2 > sp1) {
        req.method = std::string(line.substr(0, sp1));
        req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
      }
      // head ends before the blank line, so the last header has no CRLF; npos then takes the rest.
      // Lines without a colon are skipped, and only leading spaces are trimmed from values.
      while (eol != std::string_view::npos) {
        std::size_t start = eol + 2;
        eol = head.find("\r\n", start);
        std::string_view h = head.substr(start, eol == std::string_view::npos ? eol : eol - start);
        std::size_t colon = h.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view v = h.substr(colon + 1);
        while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
        req.headers.emplace_back(std::string(h.substr(0, colon)), std::string(v));
      }
      std::string cl = req.Header("Content-Length");
      if (!cl.empty()) content_length = std::stoul(cl);
    }
  }
  // Bytes beyond Content-Length are dropped from the body.
  req.body = data.substr(header_end + 4, content_length);

  Handler handler;
  {
    MutexLock lock(mu_);
    // The request is recorded before the handler runs, so requests that hang still show in
    // Requests. The handler is copied so it runs without the lock.
    requests_.push_back(req);
    handler = handler_;
  }
  // With no handler set, the default reply is a 204 with no body.
  CollectorReply reply = handler ? handler(req) : CollectorReply{};
  if (reply.hang) {
    // Hold the connection open without answering until the client gives up
    // or the server stops.
    while (WaitReadable(fd, wake_[0])) {
      if (::recv(fd, buf, sizeof buf, 0) <= 0) break;
    }
    ::close(fd);
    return;
  }
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, Reason(reply.status));
  for (const auto& [k, v] : reply.headers) out += fmt::format("{}: {}\r\n", k, v);
  // A 204 gets neither Content-Length nor a body, as HTTP requires for that status.
  if (reply.status != 204) out += fmt::format("Content-Length: {}\r\n", reply.body.size());
  out += "Connection: close\r\n\r\n";
  if (reply.status != 204) out += reply.body;
  WriteAll(fd, out);
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

}  // namespace mirakon::fakes
