#include "report/classify_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "report/classify.h"

namespace mirakon::report {
namespace {

// An unnamed file holding `text`, positioned at its start.
class TextFile {
 public:
  explicit TextFile(std::string_view text = "") : f_(std::tmpfile()) {
    EXPECT_NE(f_, nullptr);
    EXPECT_EQ(std::fwrite(text.data(), 1, text.size(), f_), text.size());
    EXPECT_EQ(std::fflush(f_), 0);
    EXPECT_EQ(::lseek(fd(), 0, SEEK_SET), 0);
  }
  ~TextFile() { std::fclose(f_); }
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  int fd() const { return ::fileno(f_); }

  std::string All() const {
    std::string out;
    char buf[1 << 16];
    EXPECT_EQ(::lseek(fd(), 0, SEEK_SET), 0);
    for (ssize_t n; (n = ::read(fd(), buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }

 private:
  std::FILE* f_;
};

std::string ClassifyAll(std::string_view input) {
  TextFile in(input);
  TextFile out;
  Status st = ClassifyStream(in.fd(), out.fd());
  EXPECT_TRUE(st) << st.error().text();
  return out.All();
}

TEST(ClassifyStreamTest, LineEnds) {
  struct Case {
    const char* name;
    std::string_view input;
    const char* want;
  };
  constexpr Case kCases[] = {
      {"empty input", "", ""},
      {"one empty line", "\n", "-\n"},
      {"last line without LF", "INFO up\npanic: boom", "-\ncrash\n"},
      {"CR kept, still classified", "ERROR outbound/vless[proxy]: dial tcp: refused\r\n",
       "connect_fail\n"},
      {"empty lines between", "a\n\nwarn router: no route\n\n", "-\n-\nrouting_fail\n-\n"},
      {"NUL inside a line", std::string_view("FATAL error:\0x\n", 15), "crash\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ClassifyAll(c.input), c.want);
  }
}

// Across read blocks (64 KiB) and the answer buffer: every line is answered
// as Classify answers it alone, also lines cut by a block end and a line
// longer than a block.
TEST(ClassifyStreamTest, ManyBlocksAgreeWithClassify) {
  constexpr std::string_view kLines[] = {
      "+0800 INFO [1 0ms] inbound/tun[tun-in]: inbound connection to 142.250.72.14:443",
      "+0800 ERROR [2 5s] outbound/vless[proxy]: dial tcp 203.0.113.7:443: i/o timeout",
      "",
      "+0800 WARN [0 0ms] router: rule-set geoip-cn: update: http 502\r",
      "+0800 ERROR inbound/tun[tun-in]: process DNS packet: unexpected EOF",
      // Letter case, and the two non-ASCII letters that lower-case to ASCII.
      "goroutine 1 [running]: PAN\xc4\xb0" "C: boom",
      "FaTaL eRrOr: runtime",
      "Wa\xe2\x84\xaaRN reality HANDSHAKE",
      "\xc4\xb0 alone",
  };
  std::string input;
  std::string want;
  auto add = [&](std::string_view line) {
    input.append(line);
    input.push_back('\n');
    const std::string_view type = Classify(line);
    want.append(type.empty() ? "-" : type);
    want.push_back('\n');
  };
  for (int i = 0; input.size() < (3u << 20); ++i) add(kLines[i % std::size(kLines)]);
  add(std::string(3u << 20, 'y') + " reality handshake failed " + std::string(100, 'z'));
  add("panic: last");
  EXPECT_EQ(ClassifyAll(input), want);
}

TEST(ClassifyStreamTest, FailuresAreErrors) {
  TextFile in("panic: x\n");
  // A descriptor opened for reading only cannot take the answers.
  const int ro = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(ro, 0);
  Status st = ClassifyStream(in.fd(), ro);
  ::close(ro);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("writing the answers: ")) << st.error().text();

  // A folder cannot be read as a log.
  const int dir = ::open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  TextFile out;
  st = ClassifyStream(dir, out.fd());
  ::close(dir);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("reading the log: ")) << st.error().text();
}

}  // namespace
}  // namespace mirakon::report
