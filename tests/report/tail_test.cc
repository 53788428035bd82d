/*
 * Tests AttachTail, which appends the newest log lines, scrubbed, after a fixed separator to a
 * report's detail text within a byte budget. It also tests TailFile, which returns the last
 * non-blank lines of a log file. The TailFile cases cover line endings, blank lines, the line
 * count, refusal of FIFOs and symbolic links, and reading only the file's final 256 KiB. All files
 * live in a fakes::TempDir that each test creates for itself.
 */
#include "report/tail.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "base/files.h"
#include "fakes/temp_dir.h"

namespace mirakon::report {
namespace {

using fakes::TempDir;

// Must equal the separator AttachTail inserts; it is 22 bytes long, and the size checks below add
// its length.
constexpr std::string_view kSeparator = "\n--- 最近日志 ---\n";

// The lines come back joined by single line breaks with none at the end, each passed through Scrub
// with the given secrets, so the address and the secret are masked.
TEST(AttachTailTest, KeepsNewestLinesThatFitScrubbedInFileOrder) {
  const std::vector<std::string> lines = {"old line", "from 10.0.0.7", "secret s3cr3t here"};
  EXPECT_EQ(AttachTail("detail", lines, {"s3cr3t"}),
            std::string("detail") + std::string(kSeparator) +
                "old line\nfrom 10.0.x.x\nsecret <redacted> here");
}

TEST(AttachTailTest, StaysBelow8000Bytes) {
  // Budget 7978 - 7000 = 978: lines of 99 bytes (+1) fit nine times.
  std::vector<std::string> lines(30, std::string(99, 'l'));
  // Only the last line differs, so ends_with proves the nine kept lines are the newest, not the
  // oldest.
  lines.back() = std::string(99, 'n');
  const std::string out = AttachTail(std::string(7000, 'd'), lines, {});
  // Nine lines cost 9 × 99 bytes plus 8 breaks between them; 7978 plus the 22-byte separator is
  // 8000, so the result stays under it.
  EXPECT_EQ(out.size(), 7000 + kSeparator.size() + 9 * 99 + 8);
  EXPECT_LT(out.size(), 8000u);
  EXPECT_TRUE(out.ends_with(std::string(99, 'n')));

  // The tightest fit: total exactly the budget.
  const std::string detail(7978 - 100, 'd');
  // A 7878-byte detail leaves exactly 100 = 99 + 1 of the budget, and 7878 + 22 + 99 = 7999.
  const std::string exact = AttachTail(detail, {std::string(99, 'x')}, {});
  EXPECT_EQ(exact.size(), 7999u);
}

// When no line fits, the detail comes back without the separator. In the last case 7900 leaves 78
// bytes, too few for the 200-byte newest line, and the shorter older line is not taken in its
// place.
TEST(AttachTailTest, UnchangedWhenNothingFits) {
  struct Case {
    const char* name;
    std::string detail;
    std::vector<std::string> lines;
  };
  const Case kCases[] = {
      {"no lines", "d", {}},
      {"detail at the budget", std::string(7978, 'd'), {"x"}},
      {"detail above the budget", std::string(9000, 'd'), {"x"}},
      {"newest line alone too long", std::string(7900, 'd'), {"short", std::string(200, 'n')}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AttachTail(c.detail, c.lines, {}), c.detail);
  }
}

// TailFile cuts at '\n' and strips trailing '\r's. It drops lines that are empty or only white
// space, the ideographic space included, and keeps the surrounding spaces of other lines. It
// returns at most the last n lines; n of zero or below, a missing path and a folder all give an
// empty list.
TEST(TailFileTest, Table) {
  TempDir tmp;
  struct Case {
    const char* name;
    std::string content;
    int n;
    std::vector<std::string> want;
  };
  const Case kCases[] = {
      {"crlf", "a\r\nb\r\r\n", 5, {"a", "b"}},
      {"blank and white space lines dropped", "a\n\n  \t\n\xe3\x80\x80\nb", 5, {"a", "b"}},
      {"fewer than n", "one\ntwo\n", 10, {"one", "two"}},
      {"last n", "1\n2\n3\n4\n", 2, {"3", "4"}},
      {"no final line end", "x\ny", 1, {"y"}},
      {"leading white space kept", "  indented  \n", 1, {"  indented  "}},
      {"zero", "a\n", 0, {}},
      {"negative", "a\n", -1, {}},
      {"empty file", "", 3, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Every case writes the same path, so each write must replace the previous content.
    const std::string path = tmp.Sub("log.txt");
    ASSERT_TRUE(files::Write(path, c.content));
    EXPECT_EQ(TailFile(path, c.n), c.want);
  }
  EXPECT_TRUE(TailFile(tmp.Sub("missing.txt"), 3).empty());
  EXPECT_TRUE(TailFile(tmp.path(), 3).empty());  // a folder
}

// The log's folder can be written by any program of the user: what is put
// there in the log's place is not read.
TEST(TailFileTest, ReadsNeitherAFifoNorThroughALink) {
  TempDir tmp;
  const std::string fifo = tmp.Sub("core.log");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_TRUE(TailFile(fifo, 3).empty());  // returns at once: no writer needed

  const std::string outside = tmp.Sub("private.txt");
  ASSERT_TRUE(files::Write(outside, "not for reports\n"));
  const std::string link = tmp.Sub("linked.log");
  // The link's target is an ordinary readable file, as the last check shows, so the empty result
  // comes from the link itself.
  ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
  EXPECT_TRUE(TailFile(link, 3).empty());
  EXPECT_EQ(TailFile(outside, 3), std::vector<std::string>{"not for reports"});
}

TEST(TailFileTest, ReadsOnlyTheLast256KiB) {
  TempDir tmp;
  // 300 KiB of lines; the window starts inside a line, whose end counts as
  // a line of its own.
  std::string content;
  int i = 0;
  while (content.size() < 300 * 1024) content += "line " + std::to_string(i++) + "\n";
  const std::string path = tmp.Sub("core.log");
  ASSERT_TRUE(files::Write(path, content));
  // A count far above the number of lines returns everything in the window; the first entry is the
  // tail of the line the window cut into.
  const auto all = TailFile(path, 1 << 20);
  const std::string window = content.substr(content.size() - 256 * 1024);
  const std::string first = window.substr(0, window.find('\n'));
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front(), first);
  EXPECT_EQ(all.back(), "line " + std::to_string(i - 1));
  EXPECT_EQ(TailFile(path, 40).size(), 40u);
}

}  // namespace
}  // namespace mirakon::report
