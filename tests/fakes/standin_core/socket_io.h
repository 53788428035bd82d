// Thread safety: functions on descriptors the caller owns; any thread.
//
// Blocking-style socket helpers that never block past a deadline or past the
// moment `stop_fd` (the read end of the program's stop pipe) turns readable,
// so every connection thread ends promptly when the core stops.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace mirakon::fakes::standin {

using Deadline = std::chrono::steady_clock::time_point;
inline constexpr Deadline kNoDeadline = Deadline::max();

inline Deadline After(std::chrono::milliseconds d) { return std::chrono::steady_clock::now() + d; }

// Owns a descriptor and closes it.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&&) = delete;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }

 private:
  int fd_;
};

enum class Io { kOk, kClosed, kTimeout, kStopped, kError };

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT). A hang-up counts
// as ready, so the next read or write reports it.
Io WaitReady(int fd, short events, int stop_fd, Deadline deadline);

// Appends what arrives, at most `max` bytes, to `out`; kClosed at the end of
// the stream.
Io ReadSome(int fd, std::string& out, std::size_t max, int stop_fd, Deadline deadline);

// Sends all of `data`.
Io WriteAll(int fd, std::string_view data, int stop_fd, Deadline deadline);

// A TCP connection to a numeric address, as a descriptor the caller closes.
// Errors read "dial tcp HOST:PORT: connect: connection refused" or
// "... i/o timeout".
Result<int> Dial(const std::string& ip, int port, int stop_fd, Deadline deadline);

// A listening TCP socket on a numeric address; `port` 0 lets the system
// choose, and `bound_port` tells which. Errors read
// "listen tcp HOST:PORT: bind: address already in use".
Result<int> ListenTcp(const std::string& ip, int port, int& bound_port);

// The numeric address and port of the other end.
std::pair<std::string, int> PeerAddress(int fd);

}  // namespace mirakon::fakes::standin
