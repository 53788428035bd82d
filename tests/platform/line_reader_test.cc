/*
 * Tests LineReader, which reads lines from a file descriptor. ReadLines writes the input into a
 * pipe from a second thread while the main thread calls Next until it returns false. The table
 * then checks line splitting, CR handling and the kMaxLine cut.
 */
#include "platform/line_reader.h"

#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace mirakon::platform {
namespace {

// Feeds `data` through a pipe from another thread, as a child would.
std::vector<std::string> ReadLines(const std::string& data) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // The writer runs on its own thread, so inputs larger than the pipe buffer do not block the
  // test. Closing the write end gives the EOF that makes Next return false.
  std::thread writer([fd = fds[1], &data] {
    std::size_t off = 0;
    while (off < data.size()) {
      ssize_t n = ::write(fd, data.data() + off, data.size() - off);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  LineReader reader(fds[0]);
  std::vector<std::string> lines;
  std::string line;
  while (reader.Next(line)) lines.push_back(line);
  writer.join();
  return lines;
}

// Rules checked: LF ends a line, and one CR just before LF or at the end of input is dropped. A
// line longer than kMaxLine keeps its first kMaxLine bytes and loses the rest up to the next LF.
TEST(LineReaderTest, SplitsLikeTheCoreOutputReader) {
  const std::size_t kMax = LineReader::kMaxLine;
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> lines;
  };
  const Case kCases[] = {
      {"empty output", "", {}},
      {"plain lines", "a\nb\n", {"a", "b"}},
      {"CR before LF dropped", "a\r\nb\r\n", {"a", "b"}},
      {"CR elsewhere kept", "a\rb\n\r\r\n", {"a\rb", "\r"}},
      {"last line without LF", "a\nlast", {"a", "last"}},
      {"last line without LF loses its CR", "a\nlast\r", {"a", "last"}},
      {"empty lines", "\n\nx\n", {"", "", "x"}},
      {"line longer than the first buffer", std::string(200000, 'g') + "\nh\n",
       {std::string(200000, 'g'), "h"}},
      {"line of exactly the limit", std::string(kMax, 'y') + "\nz", {std::string(kMax, 'y'), "z"}},
      {"too long: cut, rest of the line dropped",
       std::string(kMax + kMax / 2, 'x') + "\nnext\n", {std::string(kMax, 'x'), "next"}},
      {"too long: several limits in one line", std::string(3 * kMax + 5, 'w') + "\nnext",
       {std::string(kMax, 'w'), "next"}},
      {"too long without LF at the end", std::string(kMax + 10, 'v'), {std::string(kMax, 'v')}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got = ReadLines(c.input);
    ASSERT_EQ(got.size(), c.lines.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      // Compared with EXPECT_TRUE so a failure prints only the size, not lines of up to kMaxLine
      // bytes.
      EXPECT_TRUE(got[i] == c.lines[i]) << "line " << i << " differs (" << got[i].size() << " bytes)";
    }
  }
}

}  // namespace
}  // namespace mirakon::platform
