#include "runner/bypass.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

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
  EXPECT_EQ(LoadBypassFile(path), Names{});  // missing file
  EnsureBypassFile(path);
  auto text = files::Read(path);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, kDefaultBypassText);
  struct stat sb {};
  ASSERT_EQ(::stat(path.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);

  ASSERT_TRUE(files::Write(path, ""));
  EnsureBypassFile(path);
  EXPECT_EQ(*files::Read(path), "");  // an empty list is the user's, not ours

  ASSERT_TRUE(files::MakeDirs(tmp.Sub("dir")));
  EnsureBypassFile(tmp.Sub("dir"));  // a folder of that name: left alone
  EXPECT_EQ(LoadBypassFile(tmp.Sub("dir")), Names{});
}

TEST(BypassTest, DefaultTextIsExact) {
  // The example line carries one ideographic space before the bracket.
  EXPECT_NE(kDefaultBypassText.find("直播伴侣.exe\xE3\x80\x80（Windows"), std::string_view::npos);
  EXPECT_EQ(kDefaultBypassText.back(), '\n');
  EXPECT_EQ(std::count(kDefaultBypassText.begin(), kDefaultBypassText.end(), '\n'), 4);
}

}  // namespace
}  // namespace mirakon::runner
