/*
 * Builds blocking-style socket calls on poll, so every wait also watches a stop descriptor and an
 * optional deadline. WaitReady is the single waiting point: ReadSome, WriteAll and the
 * non-blocking connect in Dial all wait there, then make one non-blocking call and loop on EINTR
 * or EAGAIN. Results come back as Io codes, with peer resets and broken pipes reported as kClosed
 * instead of kError. MakeAddress accepts only numeric IPv4 or IPv6 text, so no name lookup happens
 * here.
 */
#include "socket_io.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "http_message.h"

namespace mirakon::fakes::standin {
namespace {

int PollTimeout(Deadline deadline) {
  if (deadline == kNoDeadline) return -1;
  // Rounding up keeps a deadline 1.2 ms away from turning into a 0 ms poll; it gives 2 instead.
  // Longer waits run in 60 s slices, and WaitReady rechecks the deadline after each slice.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  if (left <= 0) return 0;
  return left > 60'000 ? 60'000 : static_cast<int>(left);
}

// Fills `storage` for `ip`:`port`; false for a text that is no address.
bool MakeAddress(const std::string& ip, int port, sockaddr_storage& storage, socklen_t& len) {
  std::memset(&storage, 0, sizeof storage);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  if (::inet_pton(AF_INET, ip.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    len = sizeof *v4;
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (::inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    len = sizeof *v6;
    return true;
  }
  return false;
}

}  // namespace

Io WaitReady(int fd, short events, int stop_fd, Deadline deadline) {
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
    int timeout = PollTimeout(deadline);
    int r = ::poll(fds, 2, timeout);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Io::kError;
    // A stop wins over readiness when poll reports both at once.
    if (fds[1].revents != 0) return Io::kStopped;
    if (fds[0].revents != 0) return Io::kOk;
    if (deadline != kNoDeadline && std::chrono::steady_clock::now() >= deadline) return Io::kTimeout;
  }
}

Io ReadSome(int fd, std::string& out, std::size_t max, int stop_fd, Deadline deadline) {
  char buf[16 * 1024];
  // At most 16 KiB per call, however large max is; on kOk at least one byte has been appended.
  std::size_t want = max < sizeof buf ? max : sizeof buf;
  for (;;) {
    Io w = WaitReady(fd, POLLIN, stop_fd, deadline);
    if (w != Io::kOk) return w;
    ssize_t n = ::recv(fd, buf, want, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    // A reset by the peer counts as the peer closing, not as an error.
    if (n < 0) return errno == ECONNRESET ? Io::kClosed : Io::kError;
    if (n == 0) return Io::kClosed;
    out.append(buf, static_cast<std::size_t>(n));
    return Io::kOk;
  }
}

Io WriteAll(int fd, std::string_view data, int stop_fd, Deadline deadline) {
  while (!data.empty()) {
    Io w = WaitReady(fd, POLLOUT, stop_fd, deadline);
    if (w != Io::kOk) return w;
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE that would end
    // the process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0) return errno == EPIPE || errno == ECONNRESET ? Io::kClosed : Io::kError;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return Io::kOk;
}

Result<int> Dial(const std::string& ip, int port, int stop_fd, Deadline deadline) {
  const std::string where = fmt::format("dial tcp {}", JoinHostPort(ip, port));
  sockaddr_storage addr;
  socklen_t len = 0;
  if (!MakeAddress(ip, port, addr, len)) return Error(where + ": not a numeric address");
  int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Error(fmt::format("{}: socket: {}", where, std::strerror(errno)));
  // The connect is non-blocking: EINPROGRESS means writability marks its end, and SO_ERROR then
  // tells success from failure.
  int r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len);
  if (r != 0 && errno != EINPROGRESS) {
    int err = errno;
    ::close(fd);
    return Error(fmt::format("{}: connect: {}", where, std::strerror(err)));
  }
  if (r != 0) {
    Io w = WaitReady(fd, POLLOUT, stop_fd, deadline);
    if (w != Io::kOk) {
      ::close(fd);
      // A stop during the connect is reported as a canceled dial.
      return Error(w == Io::kTimeout ? where + ": i/o timeout" : where + ": operation was canceled");
    }
    int err = 0;
    socklen_t err_len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &err_len);
    if (err != 0) {
      ::close(fd);
      return Error(fmt::format("{}: connect: {}", where, std::strerror(err)));
    }
  }
  // Back to blocking mode: every read and write waits in poll first anyway.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

Result<int> ListenTcp(const std::string& ip, int port, int& bound_port) {
  const std::string where = fmt::format("listen tcp {}", JoinHostPort(ip, port));
  sockaddr_storage addr;
  socklen_t len = 0;
  if (!MakeAddress(ip, port, addr, len)) return Error(where + ": not a numeric address");
  int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error(fmt::format("{}: socket: {}", where, std::strerror(errno)));
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    int err = errno;
    ::close(fd);
    return Error(fmt::format("{}: bind: {}", where, std::strerror(err)));
  }
  if (::listen(fd, 128) != 0) {
    int err = errno;
    ::close(fd);
    return Error(fmt::format("{}: listen: {}", where, std::strerror(err)));
  }
  sockaddr_storage got;
  socklen_t got_len = sizeof got;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&got), &got_len);
  // Port 0 binds any free port; bound_port reports the port actually chosen.
  bound_port = got.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&got)->sin6_port)
                                         : ntohs(reinterpret_cast<sockaddr_in*>(&got)->sin_port);
  return fd;
}

std::pair<std::string, int> PeerAddress(int fd) {
  sockaddr_storage addr;
  socklen_t len = sizeof addr;
  // A peer that has already gone gives an empty address and port 0.
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {"", 0};
  char text[INET6_ADDRSTRLEN] = {0};
  if (addr.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    return {text, ntohs(a->sin6_port)};
  }
  auto* a = reinterpret_cast<sockaddr_in*>(&addr);
  ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
  return {text, ntohs(a->sin_port)};
}

}  // namespace mirakon::fakes::standin
