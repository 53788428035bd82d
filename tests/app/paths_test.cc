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


// A fake file-system root with the given entries (folders end in "/").
void Populate(const fakes::TempDir& root, std::initializer_list<const char*> entries) {
  for (std::string e : entries) {
    std::string path = root.path() + e;
    if (e.ends_with("/")) {
      ASSERT_TRUE(files::MakeDirs(path));
    } else {
      ASSERT_TRUE(files::MakeDirs(files::Dir(path)));
      ASSERT_TRUE(files::Write(path, ""));
    }
  }
}

TEST(CoreBinTest, BesideTheExecutableThenTheSystemFoldersOnLinux) {
  struct Case {
    const char* name;
    platform::Os os;
    std::initializer_list<const char*> entries;
    const char* want;  // below the root
  };
  const Case kCases[] = {
      {"beside wins", platform::Os::kLinux,
       {"/opt/m/sing-box", "/usr/local/bin/sing-box", "/usr/bin/sing-box"}, "/opt/m/sing-box"},
      {"local before system", platform::Os::kLinux, {"/usr/local/bin/sing-box", "/usr/bin/sing-box"},
       "/usr/local/bin/sing-box"},
      {"system", platform::Os::kLinux, {"/usr/bin/sing-box"}, "/usr/bin/sing-box"},
      {"none: beside, for the start to report", platform::Os::kLinux, {"/opt/m/"}, "/opt/m/sing-box"},
      {"macOS looks beside only", platform::Os::kMacOS, {"/usr/local/bin/sing-box"},
       "/opt/m/sing-box"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fakes::TempDir root;
    Populate(root, c.entries);
    EXPECT_EQ(CoreBin(c.os, root.path() + "/opt/m", root.path()), root.path() + c.want);
  }
}

TEST(InstallDirTest, RuleSetsBesideTheExecutableThenTheSharedFoldersOnLinux) {
  struct Case {
    const char* name;
    platform::Os os;
    std::initializer_list<const char*> entries;
    const char* want;  // below the root
  };
  const Case kCases[] = {
      {"beside wins", platform::Os::kLinux,
       {"/usr/bin/rulesets/", "/usr/local/share/mirakon-vpn/rulesets/"}, "/usr/bin"},
      {"local share", platform::Os::kLinux,
       {"/usr/local/share/mirakon-vpn/rulesets/", "/usr/share/mirakon-vpn/rulesets/"},
       "/usr/local/share/mirakon-vpn"},
      {"system share", platform::Os::kLinux, {"/usr/share/mirakon-vpn/rulesets/"},
       "/usr/share/mirakon-vpn"},
      {"a share folder without rule sets is passed over", platform::Os::kLinux,
       {"/usr/local/share/mirakon-vpn/", "/usr/share/mirakon-vpn/rulesets/"},
       "/usr/share/mirakon-vpn"},
      {"none", platform::Os::kLinux, {"/usr/bin/"}, "/usr/bin"},
      {"macOS keeps its rule", platform::Os::kMacOS, {"/usr/share/mirakon-vpn/rulesets/"},
       "/usr/bin"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fakes::TempDir root;
    Populate(root, c.entries);
    EXPECT_EQ(InstallDir(c.os, root.path() + "/usr/bin/mirakon-vpn", root.path()),
              root.path() + c.want);
  }
}

}  // namespace
}  // namespace mirakon::app
