/*
 * Tests the file helpers against a fresh temporary directory per test. Created folders and files
 * stay private under any umask. WriteAtomic writes a temporary file and renames it over the name,
 * so failures and open readers see whole versions and nothing is left behind. Read refuses links,
 * devices, fifos and oversized files as its options ask, and the path functions normalize like
 * Go's path package. Each failure is an error whose text names the path.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace mirakon::files {
namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the Xs in place, so tmpl holds the created folder's path afterwards.
    char tmpl[] = "/tmp/mirakon-files-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  // A recursive shell removal also clears the nested folders, links and fifo that tests leave
  // behind.
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  static mode_t ModeOf(const std::string& p) {
    struct stat sb {};
    EXPECT_EQ(::stat(p.c_str(), &sb), 0) << p;
    // Only the permission bits are kept, dropping the file-type bits, so a folder compares equal
    // to 0700.
    return sb.st_mode & 0777;
  }
  std::string dir_;
};

TEST_F(FilesTest, WritesWithPrivateModesWhateverTheUmask) {
  // With umask 0 nothing is stripped from created modes, so 0700 and 0600 must come from the
  // helpers themselves; the old umask is put back after the writes.
  mode_t old = ::umask(0);
  std::string nested = Join(dir_, "a", "b");
  ASSERT_TRUE(MakeDirs(nested));
  EXPECT_EQ(ModeOf(Join(dir_, "a")), 0700u);
  EXPECT_EQ(ModeOf(nested), 0700u);
  // Making folders that already exist still succeeds.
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
  // Exactly one entry remains in the folder: the target, with no temporary file beside it.
  EXPECT_EQ(std::system(("test $(ls -A '" + dir_ + "' | wc -l) -eq 1").c_str()), 0);
}

// A reader that opened the file before the write keeps the old bytes: the
// new ones arrive as another file under the same name, not over the old one.
TEST_F(FilesTest, AtomicWriteLeavesOpenReadersTheOldBytes) {
  const std::string f = Join(dir_, "settings.json");
  ASSERT_TRUE(Write(f, "the old settings"));
  // Opened before the atomic write, so this descriptor refers to the old file.
  const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WriteAtomic(f, "new"));
  char buf[64];
  const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  ::close(fd);
  ASSERT_GE(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), "the old settings");
  EXPECT_EQ(*Read(f), "new");
}

TEST_F(FilesTest, FailedAtomicWriteLeavesNoTemporaryFile) {
  // A folder that is not empty cannot be replaced by a file: the temporary
  // file is written, then the rename fails.
  const std::string taken = Join(dir_, "taken");
  ASSERT_TRUE(MakeDirs(taken));
  ASSERT_TRUE(Write(Join(taken, "inside"), "x"));
  // The target is a non-empty folder, so the final rename fails and the error must name the target
  // path.
  Status st = WriteAtomic(taken, "data");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text().find(taken), std::string::npos) << st.error().text();
  // The folder lists exactly "taken": the temporary file was removed after the failed rename.
  EXPECT_EQ(std::system(("test \"$(ls -A '" + dir_ + "')\" = taken").c_str()), 0);
  EXPECT_EQ(*Read(Join(taken, "inside")), "x");
}

TEST_F(FilesTest, FailuresAreErrorsNamingThePath) {
  auto missing = Read(Join(dir_, "nope"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find("nope"), std::string::npos);
  // A missing parent folder is not created, so the write fails.
  Status st = WriteAtomic(Join(dir_, "no-such-dir", "f"), "x");
  EXPECT_FALSE(st);
  ASSERT_TRUE(Write(Join(dir_, "file"), ""));
  // Making folders fails where a plain file already holds the path.
  EXPECT_FALSE(MakeDirs(Join(dir_, "file")));
  EXPECT_FALSE(Read(dir_));  // a folder is not readable as a file
}

TEST(PathTest, CleanJoinDirLikeGo) {
  struct Case {
    const char* in;
    const char* want;
  };
  // For example "/../a" gives "/a" because ".." at the root is dropped, while "../../a" keeps its
  // leading ".." because it is relative; an empty path gives ".".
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
  // An empty element adds no leading slash.
  EXPECT_EQ(Join("", "bypass.txt"), "bypass.txt");
  EXPECT_EQ(Dir("/a/b/c"), "/a/b");
  EXPECT_EQ(Dir("c"), ".");
  // A file directly under the root has "/" as its folder.
  EXPECT_EQ(Dir("/c"), "/");
}

TEST_F(FilesTest, ReadOptionsRefuseWhatAnotherProgramCouldPlant) {
  const std::string plain = Join(dir_, "plain");
  ASSERT_TRUE(Write(plain, "12345"));
  const std::string link = Join(dir_, "link");
  ASSERT_EQ(::symlink(plain.c_str(), link.c_str()), 0);
  const std::string zero = Join(dir_, "zero");
  ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
  const std::string fifo = Join(dir_, "fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  struct Case {
    const char* name;
    std::string path;
    ReadOptions options;
    std::optional<std::string> want;  // content, or nullopt for a refusal
    const char* error_part;
  };
  // A 5-byte file passes a cap of 5 and fails a cap of 4. A last_bytes larger than the file
  // returns the whole file. kDataFile refuses the link to /dev/zero when opening and refuses the
  // fifo and the folder as not regular. last_bytes on /dev/zero returns 4 zero bytes.
  const Case kCases[] = {
      {"plain file, no options", plain, {}, "12345", ""},
      {"link followed by default", link, {}, "12345", ""},
      {"link refused", link, {.no_follow = true}, std::nullopt, "open " },
      {"exactly at the cap", plain, {.max_bytes = 5}, "12345", ""},
      {"over the cap", plain, {.max_bytes = 4}, std::nullopt, "file is larger than 4 bytes"},
      {"endless device through a link", zero, kDataFile, std::nullopt, "open "},
      {"endless device, regular only", "/dev/zero", {.regular_only = true}, std::nullopt,
       "not a regular file"},
      {"endless device, capped", "/dev/zero", {.max_bytes = 100000}, std::nullopt,
       "file is larger than 100000 bytes"},
      {"fifo never blocks", fifo, kDataFile, std::nullopt, "not a regular file"},
      {"folder", dir_, kDataFile, std::nullopt, "not a regular file"},
      {"last bytes", plain, {.last_bytes = 2}, "45", ""},
      {"last bytes of a shorter file", plain, {.last_bytes = 9}, "12345", ""},
      {"last bytes within the cap", plain, {.max_bytes = 3, .last_bytes = 3}, "345", ""},
      {"endless device, last bytes", "/dev/zero", {.last_bytes = 4}, std::string(4, '\0'), ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto got = Read(c.path, c.options);
    if (c.want) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_NE(got.error().text().find(c.error_part), std::string::npos) << got.error().text();
      // Every refusal's text contains the path it was asked to read.
      EXPECT_NE(got.error().text().find(c.path), std::string::npos) << got.error().text();
    }
  }
}

TEST_F(FilesTest, ErrorTextsStartInLowerCase) {
  auto got = Read(Join(dir_, "missing"));
  ASSERT_FALSE(got);
  // The text is "open ", the path, then the lower-case system message.
  EXPECT_EQ(got.error().text(), "open " + Join(dir_, "missing") + ": no such file or directory");
}

}  // namespace
}  // namespace mirakon::files
