/*
 * Checks ResolvePaths, which derives the data folder, core binary and install folder from the
 * executable path, working folder, OS and environment, and StartUp with RunImport, which prepare
 * the data folder and import a profile given as a file name or as link text.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "fakes/temp_dir.h"

namespace mirakon::app {
namespace {

// On macOS the data folder lies under Library/Application Support in the home and the core sits
// beside the executable; a relative executable path is joined to the working folder.
TEST(PathsTest, ResolvesEveryPath) {
  const platform::Environment env{.home = "/home/u", .xdg_data_home = ""};
  Paths mac = ResolvePaths("/Applications/S.app/Contents/MacOS/mirakon-vpn", "/", platform::Os::kMacOS, env);
  EXPECT_EQ(mac.data_dir, "/home/u/Library/Application Support/MirakonVPN");
  EXPECT_EQ(mac.core_bin, "/Applications/S.app/Contents/MacOS/sing-box");
  EXPECT_EQ(mac.Bypass(), "/home/u/Library/Application Support/MirakonVPN/bypass.txt");
  Paths rel = ResolvePaths("./mirakon-vpn", "/opt/m", platform::Os::kLinux, env);
  EXPECT_EQ(rel.exe, "/opt/m/mirakon-vpn");
  EXPECT_EQ(rel.install_dir, "/opt/m");
}

// StartUp creates the bypass list and the settings file and configures the runner with the core
// beside the executable.
TEST(StartUpTest, CreatesFolderListAndSettingsThenImports) {
  fakes::TempDir tmp;
  Paths paths = ResolvePaths("/opt/m/mirakon-vpn", "/", platform::Os::kLinux,
                             {.home = tmp.path(), .xdg_data_home = ""});
  Shell shell = StartUp(paths, platform::Os::kLinux);
  EXPECT_TRUE(files::Exists(paths.Bypass()));
  EXPECT_TRUE(files::Exists(paths.Settings()));
  EXPECT_EQ(shell.runner->options().platform, "linux");
  EXPECT_EQ(shell.runner->options().core_bin, "/opt/m/sing-box");

  // A file name imports the file's content; a missing name is taken as text.
  const std::string link =
      "vless://0b7c1f5e-3a52-4d26-9c7f-2d1e5a9b8c41@h.example:443?security=reality&sni=a.example"
      "&pbk=AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA";
  ASSERT_TRUE(files::Write(tmp.Sub("link.txt"), link + "\n"));
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  // RunImport returns 0 on success and 1 on failure; a name with no file behind it is parsed as
  // link text, fails as a profile, and leaves the stored profile untouched.
  EXPECT_EQ(RunImport(*shell.runner, tmp.Sub("link.txt"), out, err), 0);
  const std::string stored = *files::Read(shell.runner->ProfilePath());
  EXPECT_EQ(RunImport(*shell.runner, tmp.Sub("missing.txt"), out, err), 1);
  EXPECT_EQ(*files::Read(shell.runner->ProfilePath()), stored);
  EXPECT_EQ(RunImport(*shell.runner, link, out, err), 0);

  // Rewinds the temporary stream, reads it to the end and closes it, so each stream can be read
  // only once.
  auto slurp = [](std::FILE* f) {
    std::rewind(f);
    std::string s;
    for (int c; (c = std::fgetc(f)) != EOF;) s.push_back(static_cast<char>(c));
    std::fclose(f);
    return s;
  };
  EXPECT_EQ(slurp(out), "profile imported\nprofile imported\n");
  EXPECT_EQ(slurp(err), "import failed: invalid profile: bad JSON profile\n");
}

}  // namespace
}  // namespace mirakon::app
