/*
 * Checks the helpers that build a start configuration, and Runner::Generate. After a profile is
 * imported, Generate makes fresh credentials and ports, stores them as the runner's endpoints and
 * writes the core config to ConfigPath with mode 0600. The tests read the written file back and
 * look for the digest, credentials, cache and ruleset paths, bypass list and clash port. They also
 * probe the failure paths: no profile, an unknown mode, and a symlink at the config path.
 * GenerateTest gives each runner its own install and data folders inside a temporary directory.
 */
#include "runner/start_config.h"

#include <sys/stat.h>

#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/json.h"
#include "fakes/fake_launcher.h"
#include "fakes/temp_dir.h"
#include "runner/runner.h"

namespace mirakon::runner {
namespace {

// A share link for the profile; only its uuid is checked, in FreshCredentialsEveryStart.
constexpr const char* kLink =
    "vless://0b7c1f5e-3a52-4d26-9c7f-2d1e5a9b8c41@h.example:443?security=reality&sni=www.apple.com"
    "&pbk=AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA&sid=ab12";

// An empty string passes as well.
bool IsLowerHex(const std::string& s) {
  return s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(StartConfigTest, RandHexLengths) {
  // n counts bytes, so the output is 2n lowercase hex characters and zero gives the empty string.
  EXPECT_EQ(RandHex(0), "");
  for (std::size_t n : {1u, 6u, 16u}) {
    std::string h = RandHex(n);
    EXPECT_EQ(h.size(), 2 * n);
    EXPECT_TRUE(IsLowerHex(h)) << h;
  }
}

TEST(StartConfigTest, FreePortGivesAListenablePort) {
  // Only the range of the returned port is checked.
  auto port = FreePort();
  ASSERT_TRUE(port) << port.error().text();
  EXPECT_GT(*port, 0);
  EXPECT_LT(*port, 65536);
}

TEST(StartConfigTest, DigestIsSha256InLowercaseHex) {
  struct Case {
    const char* in;
    const char* digest;
  };
  const Case kCases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  // The two cases are the SHA-256 digests of the empty string and of "abc", each as 64 lowercase
  // hex digits.
  for (const auto& c : kCases) EXPECT_EQ(ConfigDigest(c.in), c.digest) << c.in;
}

class GenerateTest : public ::testing::Test {
 protected:
  // A null launcher means none. CacheGoesIntoTheLaunchersFolder passes a fake one to move the
  // cache path.
  Runner::Options Opts(platform::Launcher* launcher = nullptr) {
    return {.install_dir = tmp_.Sub("install"),
            .data_dir = tmp_.Sub("data"),
            .platform = "darwin",
            .launcher = launcher};
  }
  fakes::TempDir tmp_;
};

TEST_F(GenerateTest, FreshCredentialsEveryStart) {
  Runner r(Opts());
  ASSERT_TRUE(r.ImportProfile(kLink));
  auto a = r.Generate();
  ASSERT_TRUE(a) << a.error().text();
  auto b = r.Generate();
  ASSERT_TRUE(b) << b.error().text();

  // User names are r plus 12 hex digits. Passwords and secrets are 32 hex digits, and the proxy
  // and clash ports must differ.
  const std::regex user_re("r[0-9a-f]{12}");
  const std::regex hex32_re("[0-9a-f]{32}");
  for (const auto* g : {&*a, &*b}) {
    EXPECT_TRUE(std::regex_match(g->endpoints.user, user_re)) << g->endpoints.user;
    EXPECT_TRUE(std::regex_match(g->endpoints.pass, hex32_re));
    EXPECT_TRUE(std::regex_match(g->endpoints.secret, hex32_re));
    EXPECT_NE(g->endpoints.port, g->endpoints.clash);
  }
  // Each call makes new credentials, and Endpoints() holds those of the latest call.
  EXPECT_NE(a->endpoints.user, b->endpoints.user);
  EXPECT_NE(a->endpoints.pass, b->endpoints.pass);
  EXPECT_NE(a->endpoints.secret, b->endpoints.secret);
  EXPECT_EQ(r.Endpoints(), b->endpoints);
  EXPECT_EQ(a->profile.uuid, "0b7c1f5e-3a52-4d26-9c7f-2d1e5a9b8c41");
}

TEST_F(GenerateTest, WritesPrivateConfigWithTheOptions) {
  Runner::Options o = Opts();
  o.platform = "linux";  // keeps the interface name
  Runner r(o);
  r.SetBypassProcess({"WeChat"});
  ASSERT_TRUE(r.ImportProfile(kLink));
  auto g = r.Generate();
  ASSERT_TRUE(g) << g.error().text();

  struct stat sb {};
  ASSERT_EQ(::stat(r.ConfigPath().c_str(), &sb), 0);
  // Only the owner may read and write, since the file holds the password and secret.
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  auto bytes = files::Read(r.ConfigPath());
  ASSERT_TRUE(bytes);
  // The digest covers exactly the bytes written to disk.
  EXPECT_EQ(g->digest, ConfigDigest(*bytes));
  EXPECT_NE(bytes->find(g->endpoints.pass), std::string::npos);
  EXPECT_NE(bytes->find(g->endpoints.secret), std::string::npos);
  // With no launcher, the cache database lives in the data folder, while the rulesets path points
  // into the install folder.
  EXPECT_NE(bytes->find("\"" + files::Join(tmp_.Sub("data"), "cache.db") + "\""),
            std::string::npos);
  EXPECT_NE(bytes->find("\"" + files::Join(tmp_.Sub("install"), "rulesets")), std::string::npos);
  EXPECT_NE(bytes->find("WeChat"), std::string::npos);
  EXPECT_NE(bytes->find(std::to_string(g->endpoints.clash)), std::string::npos);
  EXPECT_NE(bytes->find("\"Mirakon\""), std::string::npos);
}

TEST_F(GenerateTest, CacheGoesIntoTheLaunchersFolder) {
  fakes::FakeLauncher launcher;
  launcher.SetWorkDir("/var/root/mirakon-root");
  Runner r(Opts(&launcher));
  ASSERT_TRUE(r.ImportProfile(kLink));
  auto g = r.Generate();
  ASSERT_TRUE(g) << g.error().text();
  auto bytes = files::Read(r.ConfigPath());
  ASSERT_TRUE(bytes);
  // With a launcher work dir set, the cache path points there and the data folder's cache path is
  // absent.
  EXPECT_NE(bytes->find("\"/var/root/mirakon-root/cache.db\""), std::string::npos);
  EXPECT_EQ(bytes->find(files::Join(tmp_.Sub("data"), "cache.db")), std::string::npos);

  launcher.SetWorkDir(std::nullopt);  // a direct start as root
  ASSERT_TRUE(r.Generate());
  bytes = files::Read(r.ConfigPath());
  ASSERT_TRUE(bytes);
  // Clearing the work dir on the same runner moves the cache back to the data folder on the next
  // Generate.
  EXPECT_NE(bytes->find(files::Join(tmp_.Sub("data"), "cache.db")), std::string::npos);
}

TEST_F(GenerateTest, NoProfileWritesNothingAndKeepsTheEndpoints) {
  Runner r(Opts());
  ASSERT_TRUE(r.ImportProfile(kLink));
  auto first = r.Generate();
  ASSERT_TRUE(first);
  // Removing the profile makes the next Generate find none. Removing the config too means any new
  // write would show.
  ASSERT_EQ(::unlink(r.ProfilePath().c_str()), 0);
  ASSERT_EQ(::unlink(r.ConfigPath().c_str()), 0);

  auto g = r.Generate();
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().text(), "no profile imported yet");
  EXPECT_FALSE(files::Exists(r.ConfigPath()));
  // The profile check comes before new credentials, so the endpoints from the first call survive
  // the failure.
  EXPECT_EQ(r.Endpoints(), first->endpoints);
}

TEST_F(GenerateTest, RefusedModeKeepsTheOldConfig) {
  Runner r(Opts());
  ASSERT_TRUE(r.ImportProfile(kLink));
  auto first = r.Generate();
  ASSERT_TRUE(first);
  auto before = files::Read(r.ConfigPath());
  ASSERT_TRUE(before);

  r.SetMode("sideways");
  auto g = r.Generate();
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().text(), "unknown mode \"sideways\"");
  // A refused mode leaves the config from the earlier call unchanged byte for byte.
  EXPECT_EQ(*files::Read(r.ConfigPath()), *before);
  // The credentials of this attempt were stored before the generator ran.
  EXPECT_NE(r.Endpoints(), first->endpoints);
}

TEST_F(GenerateTest, ConfigPathThatIsALinkIsReplacedNotFollowed) {
  Runner r(Opts());
  ASSERT_TRUE(r.ImportProfile(kLink));
  ASSERT_TRUE(files::Write(tmp_.Sub("victim"), "keep me"));
  // ConfigPath is made a symlink to a file whose content must survive.
  ASSERT_EQ(::symlink(tmp_.Sub("victim").c_str(), r.ConfigPath().c_str()), 0);
  ASSERT_TRUE(r.Generate());
  // Generate puts a new regular file in place of the link, and the link's target keeps its
  // content.
  EXPECT_EQ(*files::Read(tmp_.Sub("victim")), "keep me");
  struct stat sb {};
  ASSERT_EQ(::lstat(r.ConfigPath().c_str(), &sb), 0);
  EXPECT_TRUE(S_ISREG(sb.st_mode));
}

}  // namespace
}  // namespace mirakon::runner
