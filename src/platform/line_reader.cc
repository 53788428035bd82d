/*
 * Hands out the bytes of one descriptor a line at a time. Next searches buf_ between start_ and
 * end_ for LF and calls Fill when it needs more bytes. Fill slides the unread bytes to the front,
 * doubles a full buffer up to kMaxLine + 1, and reads once.
 */
#include "platform/line_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace mirakon::platform {

// buf_ only ever grows, and only in Fill.
LineReader::LineReader(int fd) : fd_(fd), buf_(kInitialBuffer) {}

LineReader::~LineReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool LineReader::Fill() {
  if (eof_) return false;
  if (start_ > 0) {
    std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  if (end_ == buf_.size()) {
    // Grow up to one full line plus its LF; a longer line is cut in Next.
    std::size_t want = std::min(buf_.size() * 2, kMaxLine + 1);
    if (want > buf_.size()) buf_.resize(want);
  }
  while (true) {
    ssize_t n = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
    if (n > 0) {
      end_ += static_cast<std::size_t>(n);
      return true;
    }
    // End of input and any error other than EINTR both set eof_ for good.
    if (n < 0 && errno == EINTR) continue;
    eof_ = true;
    return false;
  }
}

bool LineReader::Next(std::string& line) {
  std::size_t scanned = start_;
  while (true) {
    const char* from = buf_.data() + scanned;
    const void* lf = std::memchr(from, '\n', end_ - scanned);
    if (lf != nullptr) {
      std::size_t at = static_cast<std::size_t>(static_cast<const char*>(lf) - buf_.data());
      std::size_t stop = at;
      // "ab\r\n" gives "ab"; a CR is dropped only when the line before the LF is not empty.
      if (stop > start_ && buf_[stop - 1] == '\r') --stop;
      line.assign(buf_.data() + start_, stop - start_);
      start_ = at + 1;
      return true;
    }
    if (end_ - start_ >= kMaxLine) {
      // Too long: keep the head, drain the rest of the line.
      line.assign(buf_.data() + start_, kMaxLine);
      start_ = end_ = 0;
      while (true) {
        // If the input ends before the LF, the cut head is still returned as a line.
        if (!Fill()) return true;
        const void* tail_lf = std::memchr(buf_.data(), '\n', end_);
        if (tail_lf != nullptr) {
          start_ = static_cast<std::size_t>(static_cast<const char*>(tail_lf) - buf_.data()) + 1;
          return true;
        }
        start_ = end_ = 0;
      }
    }
    std::size_t pending = end_ - start_;
    if (!Fill()) {
      if (end_ == start_) return false;
      std::size_t stop = end_;
      if (buf_[stop - 1] == '\r') --stop;
      line.assign(buf_.data() + start_, stop - start_);
      start_ = end_ = 0;
      return true;
    }
    // Example: with start_ 10 and end_ 30 before Fill, the 20 pending bytes now sit at 0..19, so
    // the search resumes at 20.
    scanned = start_ + pending;  // Fill moved the unread bytes to the front
  }
}

}  // namespace mirakon::platform
