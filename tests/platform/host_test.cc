/*
 * Tests the host helpers: making the program's own path absolute, the platform and architecture
 * words, which launcher variant the host gets, and reading the home and XDG base directories. The
 * launcher check puts both script runners in one search path, so the pick depends only on the host
 * OS. The environment test changes process-wide variables and restores them when it ends.
 */
#include "platform/host.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "fakes/temp_dir.h"
#include "platform/launcher.h"

namespace mirakon::platform {
namespace {

// The working directory and the raw path are joined. A leading "./" is dropped only when something
// follows it, "../" is kept without normalizing, and an absolute path comes back as is. For
// example, "./mirakon-vpn" under "/opt/m" gives "/opt/m/mirakon-vpn".
TEST(HostTest, AbsoluteExecutablePath) {
  struct Case {
    const char* raw;
    const char* cwd;
    const char* want;
  };
  const Case kCases[] = {
      {"./mirakon-vpn", "/opt/m", "/opt/m/mirakon-vpn"},
      {"bin/mirakon-vpn", "/opt/m", "/opt/m/bin/mirakon-vpn"},
      {"./", "/opt/m", "/opt/m/./"},  // too short to drop "./"
      {"../m/mirakon-vpn", "/opt/x", "/opt/x/../m/mirakon-vpn"},
      {"/usr/bin/mirakon-vpn", "/opt/m", "/usr/bin/mirakon-vpn"},
      {"./mirakon-vpn", "", "./mirakon-vpn"},  // no working directory: stays relative
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(AbsoluteExecutablePath(c.raw, c.cwd), c.want);
  }
}

TEST(HostTest, PlatformWordAndHostVariant) {
  EXPECT_EQ(PlatformWord(Os::kMacOS), "darwin");
  EXPECT_EQ(PlatformWord(Os::kLinux), "linux");

  // The host launcher is the variant of the host: its script runner is the
  // one found in the search path.
  fakes::TempDir tmp;
  for (const char* runner : {"osascript", "pkexec"}) {
    // Both runners exist as executable shell scripts (mode 0755), so whichever one the host's
    // launcher searches for is found in tmp.
    ASSERT_TRUE(files::Write(tmp.Sub(runner), "#!/bin/sh\n", 0755));
  }
  LauncherOptions o;
  // Not root, so PrepareCmd rewrites the command to go through a script runner.
  o.is_root = [] { return false; };
  o.search_path = tmp.path();
  Command cmd = MakeCommand("/opt/core", {"run", "-c", "/d/config.json", "-D", "/d"});
  ASSERT_TRUE(NewHostLauncher(o)->PrepareCmd(cmd, std::string(64, 'a')));
  // The prepared command now starts the runner found in the search path.
  EXPECT_EQ(cmd.path, tmp.Sub(HostOs() == Os::kMacOS ? "osascript" : "pkexec"));
}

TEST(ArchWordTest, NamesTheMachineThisTestRunsOn) {
  // The test runs on the architecture it was built for.
  struct utsname u;
  // The kernel's machine name is compared with ArchWord; machines other than the two named only
  // need a non-empty word.
  ASSERT_EQ(::uname(&u), 0);
  const std::string machine = u.machine;
  if (machine == "x86_64") {
    EXPECT_EQ(ArchWord(), "amd64");
  } else if (machine == "aarch64" || machine == "arm64") {
    EXPECT_EQ(ArchWord(), "arm64");
  } else {
    EXPECT_FALSE(ArchWord().empty());
  }
}

TEST(HostTest, ReadEnvironmentTakesHomeAndTheBaseDirectories) {
  // Put back as found, so the other tests see this process's environment.
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved;
  // Unset variables are saved as nullopt, so Restore unsets them instead of setting them empty.
  // Restore runs in its destructor, so even an ASSERT that returns early puts them back.
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
    const char* v = std::getenv(name);
    saved.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
  }
  struct Restore {
    std::vector<Saved>& saved;
    ~Restore() {
      for (const auto& s : saved) {
        if (s.value) {
          ::setenv(s.name, s.value->c_str(), 1);
        } else {
          ::unsetenv(s.name);
        }
      }
    }
  } restore{saved};

  ::setenv("HOME", "/home/u", 1);
  ::setenv("XDG_DATA_HOME", "/data", 1);
  ::setenv("XDG_CONFIG_HOME", "/config", 1);
  Environment env = ReadEnvironment();
  EXPECT_EQ(env.home, "/home/u");
  EXPECT_EQ(env.xdg_data_home, "/data");
  EXPECT_EQ(env.xdg_config_home, "/config");

  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_CONFIG_HOME");
  // Unset XDG variables come back as empty strings, not as defaults under HOME.
  env = ReadEnvironment();
  EXPECT_EQ(env.home, "/home/u");
  EXPECT_EQ(env.xdg_data_home, "");
  EXPECT_EQ(env.xdg_config_home, "");
}

}  // namespace
}  // namespace mirakon::platform
