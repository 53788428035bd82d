/*
 * Implements the pieces of one core run that touch the system: the log file, the refusal record
 * and the loopback dial that shows when the core listens. CoreLog is opened emptied, gets each
 * output line appended under its mutex, and is closed by the exit watcher. DialLoopback connects
 * without blocking and bounds the wait with poll.
 */
#include "runner/core_run.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace mirakon::runner {

CoreLog::~CoreLog() { Close(); }

bool CoreLog::Open(const std::string& path) {
  // O_NONBLOCK: a FIFO planted at the name must not stall the start.
  int fd = ::open(path.c_str(),
                  O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return false;
  // Checked on the open descriptor, so the file truncated is the regular file just vetted; fchmod
  // also resets an existing file's mode to 0600.
  struct stat sb {};
  if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode) || ::ftruncate(fd, 0) != 0 ||
      ::fchmod(fd, 0600) != 0) {
    ::close(fd);
    return false;
  }
  MutexLock lock(mu_);
  // A second Open closes the earlier descriptor and replaces it.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  return true;
}

void CoreLog::WriteLine(std::string_view line) {
  std::string buf;
  buf.reserve(line.size() + 1);
  buf.append(line);
  buf.push_back('\n');
  MutexLock lock(mu_);
  if (fd_ < 0) return;
  std::size_t off = 0;
  while (off < buf.size()) {
    ssize_t n = ::write(fd_, buf.data() + off, buf.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a full disk costs the log, never the core
    off += static_cast<std::size_t>(n);
  }
}

void CoreLog::Close() {
  MutexLock lock(mu_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void CoreRun::SetRefusal(std::string reason) {
  MutexLock lock(mu_);
  // Only the first refusal is kept; later lines announcing one never replace it.
  if (!refusal_) refusal_ = std::move(reason);
}

std::optional<std::string> CoreRun::Refusal() const {
  MutexLock lock(mu_);
  return refusal_;
}

bool DialLoopback(int port, std::chrono::milliseconds timeout) {
  if (port <= 0 || port > 65535) return false;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    ok = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int r;
    do {
      r = ::poll(&p, 1, static_cast<int>(timeout.count()));
    } while (r < 0 && errno == EINTR);
    int err = 0;
    socklen_t len = sizeof err;
    // A poll result of 1 only means writable; SO_ERROR tells whether the connect succeeded, e.g. a
    // port with no listener reports a refusal and gives false.
    ok = r == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
  }
  ::close(fd);
  return ok;
}

}  // namespace mirakon::runner
