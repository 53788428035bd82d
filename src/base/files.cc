/*
 * File reading and writing over raw POSIX descriptors, plus path helpers that work on strings
 * alone. Read picks its open flags from ReadOptions, checks the file type, seeks to the tail if
 * asked, then reads in 64 KiB chunks whose total is bounded as the bytes arrive. Write and
 * WriteAtomic share WriteAll; WriteAtomic writes a randomly named temporary file and renames it
 * over the target. MakeDirs recurses through Dir so parents are made first.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include <fmt/format.h>

namespace mirakon::files {
namespace {

Error SysError(std::string_view op, const std::string& path, int err) {
  return Error(fmt::format("{} {}: {}", op, path, ErrnoText(err)));
}

// The loop is needed because write may take fewer bytes than given; on EINTR it retries without
// moving forward.
Status WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("write", path, errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return OkStatus();
}

}  // namespace

Result<std::string> Read(const std::string& path, const ReadOptions& options) {
  int flags = O_RDONLY | O_CLOEXEC;
  if (options.no_follow) flags |= O_NOFOLLOW;
  if (options.regular_only) flags |= O_NONBLOCK;
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) return SysError("open", path, errno);
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  if (options.regular_only) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return SysError("stat", path, errno);
    if (!S_ISREG(st.st_mode)) return Error(fmt::format("read {}: not a regular file", path));
    // Back to blocking reads: O_NONBLOCK only kept open() from waiting on a FIFO.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  if (options.last_bytes != 0) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return SysError("stat", path, errno);
    const auto want = static_cast<off_t>(options.last_bytes);
    // Seeks only on a regular file longer than the tail: a size of 10000 with last_bytes 4096
    // starts at 5904. A shorter file or a non-regular one is read from the start.
    if (S_ISREG(st.st_mode) && st.st_size > want && ::lseek(fd, st.st_size - want, SEEK_SET) < 0) {
      return SysError("seek", path, errno);
    }
  }
  std::string out;
  char buf[65536];
  for (;;) {
    // A log still being written may grow while it is read: what was asked
    // for is all that is taken.
    std::size_t room = sizeof buf;
    // No underflow here: room caps each read, so out.size() never passes last_bytes.
    if (options.last_bytes != 0) room = std::min(room, options.last_bytes - out.size());
    if (room == 0) break;
    ssize_t n = ::read(fd, buf, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("read", path, errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // The size is checked as the bytes arrive, not from stat: a file that
    // grows while it is read (or a device that never ends) stays bounded.
    if (options.max_bytes != 0 && out.size() > options.max_bytes) {
      return Error(fmt::format("read {}: file is larger than {} bytes", path, options.max_bytes));
    }
  }
  return out;
}

std::string ContentOrText(const std::string& arg) {
  auto content = Read(arg);
  // Any read error, a missing file included, falls back to the argument text.
  return content ? std::move(*content) : arg;
}

Status Write(const std::string& path, std::string_view data, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return SysError("open", path, errno);
  Status st = WriteAll(fd, data, path);
  // A close error is reported only when the write succeeded, so the first failure wins.
  if (::close(fd) != 0 && st) return SysError("close", path, errno);
  return st;
}

Status WriteAtomic(const std::string& path, std::string_view data, mode_t mode) {
  std::random_device rd;
  // The random suffix together with O_EXCL keeps two writers off one temporary file; a name that
  // is already taken fails the open and is not reused.
  std::string tmp = fmt::format("{}.tmp-{:08x}", path, rd());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return SysError("open", tmp, errno);
  Status st = WriteAll(fd, data, tmp);
  // fchmod sets `mode` exactly, because the mode given to open is narrowed by the process umask.
  if (st && ::fchmod(fd, mode) != 0) st = SysError("chmod", tmp, errno);
  if (st && ::fsync(fd) != 0) st = SysError("sync", tmp, errno);
  if (::close(fd) != 0 && st) st = SysError("close", tmp, errno);
  if (st && ::rename(tmp.c_str(), path.c_str()) != 0) st = SysError("rename", path, errno);
  // On any failure the temporary file is removed, and `path` keeps its old content.
  if (!st) ::unlink(tmp.c_str());
  return st;
}

Status MakeDirs(const std::string& path, mode_t mode) {
  if (path.empty()) return Error("mkdir: empty path");
  struct stat sb;
  if (::stat(path.c_str(), &sb) == 0) {
    if (S_ISDIR(sb.st_mode)) return OkStatus();
    return Error(fmt::format("mkdir {}: not a directory", path));
  }
  std::string parent = Dir(path);
  // The recursion stops at "." and "/", and when Dir returns the path itself, so it always ends.
  if (parent != path && parent != "." && parent != "/") {
    Status st = MakeDirs(parent, mode);
    if (!st) return st;
  }
  // EEXIST counts as success, which covers an entry created between the stat and this call.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return SysError("mkdir", path, errno);
  return OkStatus();
}

bool Exists(const std::string& path) {
  struct stat sb;
  return ::stat(path.c_str(), &sb) == 0;
}

std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A leading ".." cannot be resolved. A relative path keeps it, so "../a/../.." cleans to
      // "../..". A rooted path drops it, since "/.." is "/".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  if (out.empty()) return ".";
  return out;
}

std::string Join(std::string_view a, std::string_view b) {
  // An empty side is ignored, but two empty sides give "" rather than ".".
  if (a.empty()) return b.empty() ? std::string() : Clean(b);
  if (b.empty()) return Clean(a);
  std::string joined(a);
  joined.push_back('/');
  joined.append(b);
  return Clean(joined);
}

std::string Dir(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // Keeping the trailing slash makes "/a" give "/" and "a/b/" give "a/b".
  return Clean(path.substr(0, slash + 1));
}

}  // namespace mirakon::files
