// The Linux launcher run for real through the fake pkexec.
#include "platform/launcher_integration_fixture.h"
#include "platform/launcher_internal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

namespace mirakon::platform::launcher_fixture {
namespace {

// The configuration check the package installs beside the helper, as built.
constexpr char kConfigCheck[] = MIRAKON_CONFIG_CHECK;

// The package's helper for this test's root-owned folder, in a folder only
// root can write, as the package installs it.
std::string InstallHelper(fakes::TempDir& tmp, const std::string& root,
                          const std::string& config_check = kConfigCheck) {
  const std::string dir = tmp.Sub("libexec");
  EXPECT_TRUE(files::MakeDirs(dir, 0755));
  const std::string helper = dir + "/mirakon-launcher";
  EXPECT_TRUE(files::Write(helper, LinuxHelperScript(root, config_check), 0755));
  return helper;
}

// The installed helper's command line as the app gives it. Positions after
// the helper: config, digest, stop file, process id, core, run, -c, copy,
// -D, working folder, --disable-color.
std::vector<std::string> HelperArgs(const std::string& helper, const std::string& config, const std::string& digest,
                                    const std::string& data, const std::string& core, const std::string& root) {
  return {helper, config, digest, files::Join(data, ".stop"), std::to_string(::getpid()), core, "run", "-c",
          root + "/config.json", "-D", root + "/core", "--disable-color"};
}

std::vector<std::string> Environment(const std::string& state) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.push_back("MIRAKON_FAKE_STATE=" + state);
  return env;
}

TEST_F(LauncherTest, LinuxInstalledHelperRunsCoreAndStopsOnStopFile) {
  const std::string helper = InstallHelper(tmp_, root_);
  MakeCore(bin_ + "/sing-box");
  LauncherOptions o = Options("linux");
  o.linux_helper = helper;
  auto launcher = NewLinuxLauncher(o);
  Command cmd = Core(data_, bin_ + "/sing-box");
  PrepareAs(*launcher, cmd, digest_, kNobody);
  ASSERT_GE(cmd.args.size(), 2u);
  EXPECT_EQ(cmd.args[1], helper) << "pkexec runs the helper, not a shell with a script";

  Running run(cmd);
  ASSERT_TRUE(WaitFor([&] { return files::Exists(state_ + "/utun") || run.exited(); })) << Diagnostics(run);
  ASSERT_FALSE(run.exited()) << Diagnostics(run);
  EXPECT_EQ(CoreArgs(), RootCoreArgs());
  EXPECT_EQ(ReadOr(root_ + "/config.json"), kConfig);
  EXPECT_TRUE(Calls().starts_with("pkexec\t" + helper + "\t" + files::Join(data_, "config.json") + "\t")) << Calls();

  launcher->StopProcess(run.process());
  ASSERT_TRUE(WaitFor([&] { return run.exited(); })) << Diagnostics(run);
  EXPECT_EQ(run.exit_text(), "<nil>");
  EXPECT_TRUE(WaitFor([&] { return run.output().find("received SIGTERM") != std::string::npos; }))
      << run.output();
  EXPECT_EQ(Entries(root_), std::vector<std::string>{"core"});
  EXPECT_FALSE(files::Exists(files::Join(data_, "core.log"))) << "root wrote into the user's folder";
}

// Anyone in the session may run the helper while polkit keeps the
// authorization, with any arguments: it starts nothing the app would not.
TEST_F(LauncherTest, LinuxHelperRefusesWhatTheAppNeverAsks) {
  const std::string helper = InstallHelper(tmp_, root_);
  const std::string core = bin_ + "/sing-box";
  const std::string config = files::Join(data_, "config.json");
  const std::string user_bin = tmp_.Sub("user-bin");
  struct Case {
    const char* name;
    std::function<void(std::vector<std::string>&)> change;
    std::string reason;
  };
  // Positions as in HelperArgs.
  const Case kCases[] = {
      {"a program not named as the core", [&](auto& a) { a[5] = bin_ + "/core"; },
       "not the core program: " + bin_ + "/core"},
      {"a relative core", [&](auto& a) { a[5] = "bin/sing-box"; }, "not the core program: bin/sing-box"},
      {"a core path that climbs", [&](auto& a) { a[5] = bin_ + "/../bin/sing-box"; },
       "not the core program: " + bin_ + "/../bin/sing-box"},
      {"a core owned by a user",
       [&](auto&) { ASSERT_EQ(::chown(core.c_str(), kNobody, kNobody), 0); },
       "the core program or a folder above it is not root's alone: " + core},
      {"a core in a folder owned by a user",
       [&](auto& a) {
         ASSERT_TRUE(files::MakeDirs(user_bin, 0755));
         MakeCore(user_bin + "/sing-box");
         ASSERT_EQ(::chown(user_bin.c_str(), kNobody, kNobody), 0);
         a[5] = user_bin + "/sing-box";
       },
       "the core program or a folder above it is not root's alone: " + user_bin},
      {"a core below a folder others can write",
       [&](auto& a) {
         ASSERT_TRUE(files::MakeDirs(user_bin + "/inner", 0755));
         MakeCore(user_bin + "/inner/sing-box");
         ASSERT_EQ(::chmod(user_bin.c_str(), 0777), 0);
         a[5] = user_bin + "/inner/sing-box";
       },
       "the core program or a folder above it is not root's alone: " + user_bin},
      {"a core reached through a link",
       [&](auto& a) {
         std::filesystem::create_symlink(bin_, user_bin);
         a[5] = user_bin + "/sing-box";
       },
       "the core program or a folder above it is not root's alone: " + user_bin},
      {"an extra argument for the core", [](auto& a) { a.push_back("--extra"); }, "unexpected arguments for the core"},
      {"a configuration outside the root folder", [](auto& a) { a[8] = "/etc/passwd"; },
       "unexpected arguments for the core"},
      {"another working folder", [](auto& a) { a[10] = "/"; }, "unexpected arguments for the core"},
      {"another subcommand", [](auto& a) { a[6] = "check"; }, "unexpected arguments for the core"},
      {"a configuration that is not the caller's",
       [&](auto&) { ASSERT_EQ(::chown(config.c_str(), kNobody, kNobody), 0); },
       "the configuration is not the caller's own file: " + config},
      {"a relative configuration", [](auto& a) { a[1] = "config.json"; },
       "the configuration path is not absolute: config.json"},
      {"a process id that is not one", [](auto& a) { a[4] = "-1"; }, "not a process id: -1"},
      {"a relative stop file", [](auto& a) { a[3] = ".stop"; }, "the stop file's path is not absolute: .stop"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(user_bin);
    std::filesystem::remove(state_ + "/args");
    MakeCore(core);
    digest_ = WriteConfig(data_, kConfig);
    ASSERT_EQ(::chown(core.c_str(), 0, 0), 0);
    ASSERT_EQ(::chown(config.c_str(), 0, 0), 0);
    std::vector<std::string> args = HelperArgs(helper, config, digest_, data_, core, root_);
    c.change(args);
    Command cmd = MakeCommand(std::string(kFakesDir) + "/linux/pkexec", args);
    cmd.env = Environment(state_);
    Running run(cmd);
    auto launcher = NewLinuxLauncher(Options("linux"));
    ASSERT_TRUE(WaitFor([&] { return run.exited(); })) << Diagnostics(run);
    // The end can be seen before the reader has taken the last line.
    (void)WaitFor([&] { return Refusal(*launcher, run).has_value(); });
    EXPECT_EQ(Refusal(*launcher, run), c.reason) << run.output();
    EXPECT_EQ(run.exit_text(), "exit status 78");
    EXPECT_FALSE(files::Exists(state_ + "/args")) << "the core ran";
    EXPECT_FALSE(files::Exists(root_)) << "refused before touching the root folder";
  }
}

// The configuration is the caller's too: the helper checks its own copy and
// starts no core on one that would have root write, serve or listen where
// the caller says, and writes nothing it names.
TEST_F(LauncherTest, LinuxHelperRefusesAnUnsafeConfiguration) {
  const std::string config = files::Join(data_, "config.json");
  const std::string planted = "/etc/mirakon-vpn-test-" + std::to_string(::getpid()) + ".log";
  const std::string elsewhere = tmp_.Sub("elsewhere");
  ASSERT_TRUE(files::MakeDirs(elsewhere, 0755));
  struct Case {
    const char* name;
    std::string config;
    std::string reason;  // the start of it
    std::string config_check = kConfigCheck;
  };
  const Case kCases[] = {
      {"a log file in /etc", R"({"log": {"output": ")" + planted + R"("}, "inbounds": [{"type": "tun"}]})",
       "unsafe core configuration: log.output: "},
      {"a cache outside the root folder",
       R"({"experimental": {"cache_file": {"enabled": true, "path": ")" + elsewhere + R"(/cache.db"}}})",
       "unsafe core configuration: experimental.cache_file.path: "},
      {"a served folder", R"({"experimental": {"clash_api": {"external_controller": "127.0.0.1:9090", "external_ui": ")" +
                              elsewhere + R"("}}})",
       "unsafe core configuration: experimental.clash_api.external_ui: "},
      {"a proxy for the whole network",
       R"({"inbounds": [{"type": "tun"}, {"type": "mixed", "listen": "0.0.0.0", "listen_port": 1080}]})",
       "unsafe core configuration: inbounds[1].listen: "},
      {"a checker that is not there", kConfig, "", "/nonexistent/mirakon-config-check"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root_);
    std::filesystem::remove(state_ + "/args");
    const std::string helper = InstallHelper(tmp_, root_, c.config_check);
    const std::string core = bin_ + "/sing-box";
    MakeCore(core);
    digest_ = WriteConfig(data_, c.config);
    ASSERT_EQ(::chown(config.c_str(), 0, 0), 0);
    std::vector<std::string> args = HelperArgs(helper, config, digest_, data_, core, root_);
    Command cmd = MakeCommand(std::string(kFakesDir) + "/linux/pkexec", args);
    cmd.env = Environment(state_);
    Running run(cmd);
    auto launcher = NewLinuxLauncher(Options("linux"));
    ASSERT_TRUE(WaitFor([&] { return run.exited(); })) << Diagnostics(run);
    (void)WaitFor([&] { return Refusal(*launcher, run).has_value(); });
    const std::optional<std::string> reason = Refusal(*launcher, run);
    ASSERT_TRUE(reason.has_value()) << run.output();
    EXPECT_TRUE(reason->starts_with(c.reason)) << *reason;
    EXPECT_EQ(reason->find('\n'), std::string::npos);
    EXPECT_EQ(run.exit_text(), "exit status 78");
    EXPECT_FALSE(files::Exists(state_ + "/args")) << "the core ran";
    EXPECT_FALSE(files::Exists(planted));
    EXPECT_EQ(Entries(elsewhere), std::vector<std::string>{});
    EXPECT_EQ(Entries(root_), std::vector<std::string>{"core"}) << "the copy is removed";
    EXPECT_EQ(Entries(root_ + "/core"), std::vector<std::string>{});
  }
}

TEST_F(LauncherTest, LinuxAppProcessGoneStopsCore) {
  Running app(MakeCommand("/bin/sleep", {"600"}));
  ASSERT_TRUE(app.ok());
  LauncherOptions o = Options("linux");
  o.app_pid = app.process().pid();
  auto launcher = NewLinuxLauncher(o);
  Command cmd = Core(data_);
  PrepareAs(*launcher, cmd, digest_, kNobody);

  Running run(cmd);
  ASSERT_TRUE(WaitFor([&] { return files::Exists(state_ + "/utun") || run.exited(); })) << Diagnostics(run);
  ASSERT_FALSE(run.exited()) << Diagnostics(run);

  ASSERT_TRUE(app.process().Signal(SIGKILL));
  ASSERT_TRUE(WaitFor([&] { return app.exited(); }));
  ASSERT_TRUE(WaitFor([&] { return run.exited(); })) << Diagnostics(run);
  EXPECT_NE(run.output().find("received SIGTERM"), std::string::npos) << run.output();
  EXPECT_FALSE(files::Exists(state_ + "/utun")) << "the core did not take its interface down";
  EXPECT_EQ(Entries(root_), std::vector<std::string>{"core"});
}

TEST_F(LauncherTest, LinuxLauncherRunsCoreAndStopsOnStopFile) {
  auto launcher = NewLinuxLauncher(Options("linux"));
  Command cmd = Core(data_);
  PrepareAs(*launcher, cmd, digest_, kNobody);
  ASSERT_EQ(cmd.path, std::string(kFakesDir) + "/linux/pkexec");

  Running run(cmd);
  ASSERT_TRUE(WaitFor([&] { return files::Exists(state_ + "/utun") || run.exited(); })) << Diagnostics(run);
  ASSERT_FALSE(run.exited()) << Diagnostics(run);
  EXPECT_EQ(CoreArgs(), RootCoreArgs());
  EXPECT_EQ(ReadOr(root_ + "/config.json"), kConfig);
  std::string core_env = ReadOr(state_ + "/core_env");
  EXPECT_EQ(core_env.find("MIRAKON_"), std::string::npos) << "pkexec cleans the environment\n" << core_env;

  launcher->StopProcess(run.process());
  ASSERT_TRUE(WaitFor([&] { return run.exited(); })) << Diagnostics(run);
  EXPECT_EQ(run.exit_text(), "<nil>");
  EXPECT_EQ(Dns(), kInitialDns) << "the Linux launcher leaves DNS to the core";
  ExpectRestored(data_, kInitialDns);
  // pkexec keeps the output pipe: the core's lines, standard error included,
  // reach the caller, which appends them to core.log itself.
  EXPECT_NE(run.output().find("received SIGTERM"), std::string::npos) << run.output();
  EXPECT_NE(run.output().find("WARN"), std::string::npos) << run.output();
  EXPECT_FALSE(files::Exists(files::Join(data_, "core.log"))) << "root wrote into the user's folder";
  for (const std::string& line : run.lines()) {
    EXPECT_EQ(launcher->RefusalReason(line), std::nullopt) << line;
  }
}

}  // namespace
}  // namespace mirakon::platform::launcher_fixture
