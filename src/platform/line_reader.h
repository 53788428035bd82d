// Thread safety: one thread reads through a LineReader at a time.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace mirakon::platform {

// Splits the bytes of a file descriptor into lines. Lines end at LF; a CR
// just before the LF is dropped; a last line without LF counts too (and
// loses a final CR the same way). A line
// longer than kMaxLine bytes is cut to its first kMaxLine bytes and the rest
// up to its LF is read and dropped, so the writer never blocks on a full
// pipe.
class LineReader {
 public:
  static constexpr std::size_t kInitialBuffer = 64 * 1024;
  static constexpr std::size_t kMaxLine = 1024 * 1024;

  // Takes ownership of `fd`.
  explicit LineReader(int fd);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line, without its line end. False at the end of the output or on
  // a read error.
  bool Next(std::string& line);

 private:
  bool Fill();

  int fd_;
  bool eof_ = false;
  std::vector<char> buf_;
  std::size_t start_ = 0;  // first unread byte
  std::size_t end_ = 0;    // one past the last byte read
};

}  // namespace mirakon::platform
