/*
 * Exercises Runner's profile storage under a fresh temporary data folder. The tests cover the
 * three paths it derives from data_dir, and an import that writes an owner-only file which loads
 * back equal. A refused import must leave an existing file as it was. The tests also cover the
 * load errors for a missing or broken file, special files at the profile path, and a write that
 * cannot succeed. MakeRunner builds every Runner, so data_dir is the only setting that differs
 * between tests.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/files.h"
#include "fakes/temp_dir.h"
#include "runner/runner.h"

namespace mirakon::runner {
namespace {

// A link that ImportProfile accepts. It names neither flow nor fingerprint, yet the stored file is
// expected to hold both.
constexpr const char* kLink =
    "vless://0b7c1f5e-3a52-4d26-9c7f-2d1e5a9b8c41@h.example:443?security=reality&sni=www.apple.com"
    "&pbk=AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA&sid=ab12";

Runner MakeRunner(const std::string& data_dir) { return Runner({.data_dir = data_dir}); }

TEST(ProfileStoreTest, ImportCreatesFolderAndPrivateFile) {
  fakes::TempDir tmp;
  // The folders a and b do not exist yet, so the import must create the whole chain.
  Runner r = MakeRunner(tmp.Sub("a/b/MirakonVPN"));
  EXPECT_EQ(r.ProfilePath(), tmp.Sub("a/b/MirakonVPN/profile.json"));
  EXPECT_EQ(r.ConfigPath(), tmp.Sub("a/b/MirakonVPN/config.json"));
  EXPECT_EQ(r.LogPath(), tmp.Sub("a/b/MirakonVPN/core.log"));

  auto p = r.ImportProfile(kLink);
  ASSERT_TRUE(p) << p.error().text();
  struct stat sb {};
  ASSERT_EQ(::stat(r.ProfilePath().c_str(), &sb), 0);
  // Only the permission bits are compared: read and write for the owner, nothing for group or
  // others.
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  auto stored = files::Read(r.ProfilePath());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->find("\"name\""), std::string::npos);  // no name: no member
  EXPECT_NE(stored->find("\"flow\": \"xtls-rprx-vision\""), std::string::npos);
  EXPECT_NE(stored->find("\"fingerprint\": \"chrome\""), std::string::npos);
  // The stored text must not end with a line feed.
  EXPECT_NE(stored->back(), '\n');

  auto loaded = r.LoadProfile();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, *p);
}

TEST(ProfileStoreTest, RefusedImportLeavesStoredProfileUntouched) {
  fakes::TempDir tmp;
  Runner r = MakeRunner(tmp.path());
  // This content must survive byte for byte when the import below is refused.
  ASSERT_TRUE(files::Write(r.ProfilePath(), "hand-edited bytes\n"));
  auto p = r.ImportProfile("vless://nope");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().text(), "invalid profile: security must be reality");
  EXPECT_EQ(*files::Read(r.ProfilePath()), "hand-edited bytes\n");
}

TEST(ProfileStoreTest, LoadErrors) {
  fakes::TempDir tmp;
  Runner r = MakeRunner(tmp.path());
  auto none = r.LoadProfile();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "no profile imported yet");

  ASSERT_TRUE(files::Write(r.ProfilePath(), "garbage"));
  auto broken = r.LoadProfile();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().text(), "invalid profile: bad JSON profile");
}

TEST(ProfileStoreTest, PlantedFifoOrLinkReadsAsNoProfile) {
  fakes::TempDir tmp;
  Runner r = MakeRunner(tmp.path());
  // A FIFO at the profile path must read as "no profile" instead of leaving LoadProfile hanging.
  ASSERT_EQ(::mkfifo(r.ProfilePath().c_str(), 0600), 0);  // would block a plain open
  auto fifo = r.LoadProfile();
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().text(), "no profile imported yet");

  ASSERT_EQ(::unlink(r.ProfilePath().c_str()), 0);
  // A symlink to an endless device must also read as "no profile".
  ASSERT_EQ(::symlink("/dev/zero", r.ProfilePath().c_str()), 0);
  auto link = r.LoadProfile();
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().text(), "no profile imported yet");
}

TEST(ProfileStoreTest, WriteFailureIsReported) {
  fakes::TempDir tmp;
  ASSERT_TRUE(files::Write(tmp.Sub("file"), ""));
  // data_dir lies under a regular file, so creating the folder fails, and the error must name
  // profile.json.
  Runner r = MakeRunner(tmp.Sub("file/sub"));  // cannot become a folder
  auto p = r.ImportProfile(kLink);
  ASSERT_FALSE(p);
  EXPECT_NE(p.error().text().find("profile.json"), std::string::npos);
}

}  // namespace
}  // namespace mirakon::runner
