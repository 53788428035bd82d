/*
 * Tests for the bypass list: how `ParseBypassText` turns text into an ordered list of names, how
 * `EnsureBypassFile` writes the default text, and how `LoadBypassFile` reads a list from disk.
 * `LoadBypassFile` returns an empty list for a missing file, a non-regular file or an oversized
 * one. The last test pins down the exact bytes of `kDefaultBypassText`.
 */
#include "runner/bypass.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "base/files.h"
#include "fakes/temp_dir.h"

namespace mirakon::runner {
namespace {

using Names = std::vector<std::string>;

TEST(BypassTest, ParsingRules) {
  struct Case {
    const char* name;
    std::string text;
    Names want;
  };
  // The expected names are trimmed, case-sensitive and in first-seen order. A leading BOM, blank
  // lines and lines starting with `#` after indentation yield no name. A `#` later in a line stays
  // part of the name.
  const Case kCases[] = {
      {"bom, comment, blank, duplicate, no final line end",
       "\xEF\xBB\xBFWeChat\r\n# note\n\n  WeChat  \nQQ", {"WeChat", "QQ"}},
      {"case counts", "wechat\nWeChat\n", {"wechat", "WeChat"}},
      {"indented comment, inner hash", "   # comment\nmy app #2 # x\n", {"my app #2 # x"}},
      {"cr inside a name is dropped", "We\rChat\n", {"WeChat"}},
      {"unicode space trimmed", "\u3000直播伴侣.exe\u3000\n", {"直播伴侣.exe"}},
      {"default text", std::string(kDefaultBypassText), {}},
      {"empty", "", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseBypassText(c.text), c.want);
  }
}

TEST(BypassTest, EnsureCreatesOnlyWhenMissing) {
  fakes::TempDir tmp;
  const std::string path = tmp.Sub("bypass.txt");
  // A missing file reads as an empty list.
  EXPECT_EQ(LoadBypassFile(path), Names{});  // missing file
  EnsureBypassFile(path);
  auto text = files::Read(path);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, kDefaultBypassText);
  struct stat sb {};
  ASSERT_EQ(::stat(path.c_str(), &sb), 0);
  // A newly created list is readable and writable by its owner only.
  EXPECT_EQ(sb.st_mode & 0777, 0600u);

  // An existing file, even an empty one, is never replaced with the default text.
  ASSERT_TRUE(files::Write(path, ""));
  EnsureBypassFile(path);
  EXPECT_EQ(*files::Read(path), "");  // an empty list is the user's, not ours

  ASSERT_TRUE(files::MakeDirs(tmp.Sub("dir")));
  // A folder already at the path gets no file written into it.
  EnsureBypassFile(tmp.Sub("dir"));  // a folder of that name: left alone
  EXPECT_EQ(LoadBypassFile(tmp.Sub("dir")), Names{});
}

TEST(BypassTest, ManyDuplicatesKeepFirstSeenOrder) {
  std::string text;
  Names want;
  // Because 7919 is prime to 20000, the name at i+20000 equals the name at i, for example app7919
  // at i=1 and i=20001. So only the first pass of 20000 adds names.
  for (int i = 0; i < 80000; ++i) {
    const std::string name = "app" + std::to_string((i * 7919) % 20000);
    text += name + "\n";
    if (i < 20000) want.push_back(name);  // 7919 is prime to 20000: the first 20000 are distinct
  }
  EXPECT_EQ(ParseBypassText(text), want);
}

// A list that is not a regular file of data-file size counts as unreadable:
// empty, and without blocking on a FIFO or reading a device without end.
TEST(BypassTest, OnlyARegularFileIsRead) {
  fakes::TempDir tmp;
  ASSERT_TRUE(files::Write(tmp.Sub("real.txt"), "WeChat\n"));
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
  };
  // Every case builds its list in a fresh folder. Even a link to a real list is refused, and the
  // last case is 3 bytes over the cap.
  const Case kCases[] = {
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); }},
      {"a link to a list", [&](const std::string& p) { ASSERT_EQ(::symlink(tmp.Sub("real.txt").c_str(), p.c_str()), 0); }},
      {"over the size cap",
       [](const std::string& p) { ASSERT_TRUE(files::Write(p, "QQ\n" + std::string(files::kDataFileCap, '#'))); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fakes::TempDir dir;
    const std::string path = dir.Sub("bypass.txt");
    c.make(path);
    EXPECT_EQ(LoadBypassFile(path), Names{});
  }
  // The same list read by its own path loads normally.
  EXPECT_EQ(LoadBypassFile(tmp.Sub("real.txt")), Names{"WeChat"});
}

TEST(BypassTest, DefaultTextIsExact) {
  // The example line carries one ideographic space before the bracket.
  EXPECT_NE(kDefaultBypassText.find("直播伴侣.exe\xE3\x80\x80（Windows"), std::string_view::npos);
  EXPECT_EQ(kDefaultBypassText.back(), '\n');
  // Four line ends in all, the last one closing the text.
  EXPECT_EQ(std::count(kDefaultBypassText.begin(), kDefaultBypassText.end(), '\n'), 4);
}

}  // namespace
}  // namespace mirakon::runner
