#include "base/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

namespace mirakon::files {
namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/mirakon-files-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  static mode_t ModeOf(const std::string& p) {
    struct stat sb {};
    EXPECT_EQ(::stat(p.c_str(), &sb), 0) << p;
    return sb.st_mode & 0777;
  }
  std::string dir_;
};

TEST_F(FilesTest, WritesWithPrivateModesWhateverTheUmask) {
  mode_t old = ::umask(0);
  std::string nested = Join(dir_, "a", "b");
  ASSERT_TRUE(MakeDirs(nested));
  EXPECT_EQ(ModeOf(Join(dir_, "a")), 0700u);
  EXPECT_EQ(ModeOf(nested), 0700u);
  ASSERT_TRUE(MakeDirs(nested));  // already there: fine

  std::string f = Join(nested, "plain");
  ASSERT_TRUE(Write(f, "one"));
  EXPECT_EQ(ModeOf(f), 0600u);
  std::string g = Join(nested, "atomic");
  ASSERT_TRUE(WriteAtomic(g, "two"));
  EXPECT_EQ(ModeOf(g), 0600u);
  ::umask(old);
  EXPECT_EQ(*Read(f), "one");
  EXPECT_EQ(*Read(g), "two");
}

TEST_F(FilesTest, AtomicWriteReplacesWholeFileAndLeavesNoTemporary) {
  std::string f = Join(dir_, "settings.json");
  ASSERT_TRUE(WriteAtomic(f, "a much longer first version"));
  ASSERT_TRUE(WriteAtomic(f, "short"));
  EXPECT_EQ(*Read(f), "short");
  EXPECT_EQ(std::system(("test $(ls -A '" + dir_ + "' | wc -l) -eq 1").c_str()), 0);
}

TEST_F(FilesTest, FailuresAreErrorsNamingThePath) {
  auto missing = Read(Join(dir_, "nope"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find("nope"), std::string::npos);
  Status st = WriteAtomic(Join(dir_, "no-such-dir", "f"), "x");
  EXPECT_FALSE(st);
  ASSERT_TRUE(Write(Join(dir_, "file"), ""));
  EXPECT_FALSE(MakeDirs(Join(dir_, "file")));
  EXPECT_FALSE(Read(dir_));  // a folder is not readable as a file
}

TEST(PathTest, CleanJoinDirLikeGo) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case kClean[] = {
      {"", "."},          {"/", "/"},           {"a//b/./c/", "a/b/c"},
      {"/a/b/../c", "/a/c"}, {"/../a", "/a"},    {"../../a", "../../a"},
      {"a/..", "."},      {"/x/MacOS/../Resources", "/x/Resources"},
  };
  for (const auto& c : kClean) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Clean(c.in), c.want);
  }
  EXPECT_EQ(Join("/home/u", "Library", "Application Support", "MirakonVPN"),
            "/home/u/Library/Application Support/MirakonVPN");
  EXPECT_EQ(Join("", "bypass.txt"), "bypass.txt");
  EXPECT_EQ(Dir("/a/b/c"), "/a/b");
  EXPECT_EQ(Dir("c"), ".");
  EXPECT_EQ(Dir("/c"), "/");
}

}  // namespace
}  // namespace mirakon::files
