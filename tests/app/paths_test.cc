/*
 * Checks where the data folder goes on each system and where the install folder is found from the
 * executable's path. On Linux an absolute XDG data home wins, while a relative one falls back to
 * the home folder; with no home the macOS path stays relative. The bundle's Resources folder is
 * taken only when it is a directory that holds rulesets, otherwise the executable's own folder.
 */
#include "app/paths.h"

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "base/files.h"
#include "fakes/temp_dir.h"

namespace mirakon::app {
namespace {

TEST(DataDirTest, PerSystemFolder) {
  const platform::Environment env{.home = "/home/u", .xdg_data_home = ""};
  EXPECT_EQ(DataDir(platform::Os::kMacOS, env), "/home/u/Library/Application Support/MirakonVPN");
  EXPECT_EQ(DataDir(platform::Os::kLinux, env), "/home/u/.local/share/MirakonVPN");
  EXPECT_EQ(DataDir(platform::Os::kLinux, {.home = "/home/u", .xdg_data_home = "/d"}), "/d/MirakonVPN");
  EXPECT_EQ(DataDir(platform::Os::kLinux, {.home = "/home/u", .xdg_data_home = "rel"}),
            "/home/u/.local/share/MirakonVPN");
  EXPECT_EQ(DataDir(platform::Os::kMacOS, {}), "Library/Application Support/MirakonVPN");
}

TEST(InstallDirTest, PrefersBundleResourcesWithRulesets) {
  fakes::TempDir tmp;
  const std::string macos = tmp.Sub("S.app/Contents/MacOS");
  ASSERT_TRUE(files::MakeDirs(macos));
  EXPECT_EQ(InstallDirFromExe(macos + "/mirakon-vpn"), macos);
  ASSERT_TRUE(files::Write(tmp.Sub("S.app/Contents/Resources"), ""));  // a file named Resources
  EXPECT_EQ(InstallDirFromExe(macos + "/mirakon-vpn"), macos);
  ASSERT_EQ(::unlink(tmp.Sub("S.app/Contents/Resources").c_str()), 0);
  ASSERT_TRUE(files::MakeDirs(tmp.Sub("S.app/Contents/Resources/rulesets")));
  EXPECT_EQ(InstallDirFromExe(macos + "/mirakon-vpn"), tmp.Sub("S.app/Contents/Resources"));
}

}  // namespace
}  // namespace mirakon::app
