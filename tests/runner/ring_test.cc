/*
 * Checks Ring, a bounded line buffer. By default it keeps the newest 40 lines, Lines returns them
 * oldest first, and String joins them with single line feeds and no trailing one. A capacity given
 * to the constructor replaces the default, and Add and Lines may run on different threads.
 */
#include "runner/ring.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace mirakon::runner {
namespace {

TEST(RingTest, KeepsTheNewestFortyLines) {
  Ring ring;
  for (int i = 1; i <= 45; ++i) ring.Add("line " + std::to_string(i));
  std::vector<std::string> lines = ring.Lines();
  ASSERT_EQ(lines.size(), 40u);
  EXPECT_EQ(lines.front(), "line 6");
  EXPECT_EQ(lines.back(), "line 45");
  std::string joined = ring.String();
  EXPECT_TRUE(joined.starts_with("line 6\nline 7\n"));
  EXPECT_TRUE(joined.ends_with("\nline 45"));
}

TEST(RingTest, JoinsWithLineFeedsOnly) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string joined;
  };
  const Case kCases[] = {
      {"empty", {}, ""},
      {"one", {"a"}, "a"},
      {"empty lines kept", {"", "b", ""}, "\nb\n"},
  };
  // Empty lines still count as lines: {"", "b", ""} joins to "\nb\n".
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Ring ring;
    for (const auto& l : c.lines) ring.Add(l);
    EXPECT_EQ(ring.String(), c.joined);
  }
}

TEST(RingTest, SmallRingDropsOldest) {
  // With capacity 2, the third Add pushes out "1".
  Ring ring(2);
  ring.Add("1");
  ring.Add("2");
  ring.Add("3");
  EXPECT_EQ(ring.String(), "2\n3");
}

TEST(RingTest, WriterAndReaderOnTwoThreads) {
  Ring ring;
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) ring.Add(std::to_string(i));
  });
  // These reads race the writer, and no snapshot may hold more than 40 lines.
  for (int i = 0; i < 200; ++i) EXPECT_LE(ring.Lines().size(), 40u);
  writer.join();
  EXPECT_EQ(ring.Lines().back(), "1999");
}

}  // namespace
}  // namespace mirakon::runner
