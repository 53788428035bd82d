// What both launcher variants share, run for real: the root side refuses a
// swapped or linked configuration, an unsafe core program or root folder,
// and waits for an earlier launch; the root case and the stop request.
#include "platform/launcher_integration_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

namespace mirakon::platform::launcher_fixture {
namespace {

TEST_F(LauncherTest, SwappedOrLinkedConfigurationIsRefused) {
  struct Case {
    const char* name;
    const char* fakes;
    bool link;  // config.json becomes a link to a file with the right bytes
    const char* reason;
  };
  const Case kCases[] = {
      {"macOS, swapped", "macos", false, "the configuration changed after it was written"},
      {"Linux, swapped", "linux", false, "the configuration changed after it was written"},
      {"Linux, linked", "linux", true, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(state_ + "/calls");
    std::filesystem::remove(state_ + "/args");
    digest_ = WriteConfig(data_, kConfig);
    auto launcher = std::string(c.fakes) == "macos" ? NewMacLauncher(Options(c.fakes)) : NewLinuxLauncher(Options(c.fakes));
    Command cmd = Core(data_);
    PrepareAs(*launcher, cmd, digest_, kNobody);
    // After the command was prepared (the password dialog is up), another
    // program rewrites the configuration.
    const std::string config = files::Join(data_, "config.json");
    if (c.link) {
      ASSERT_TRUE(files::Write(tmp_.Sub("elsewhere.json"), kConfig));
      ASSERT_EQ(::unlink(config.c_str()), 0);
      std::filesystem::create_symlink(tmp_.Sub("elsewhere.json"), config);
    } else {
      ASSERT_TRUE(files::Write(config, "{\"log\": {\"output\": \"/etc/passwd\"}}\n"));
    }
    Running run(cmd);
    ASSERT_TRUE(WaitFor([&] { return run.exited(); })) << Diagnostics(run);
    std::string want = c.reason ? c.reason : "cannot read the configuration " + config;
    EXPECT_EQ(Refusal(*launcher, run), want) << run.output();
    EXPECT_EQ(run.exit_text(), std::string(c.fakes) == "macos" ? "exit status 1" : "exit status 78");
    EXPECT_FALSE(files::Exists(state_ + "/args")) << "the core ran";
    EXPECT_EQ(Calls().find("networksetup"), std::string::npos) << "refused before touching DNS\n" << Calls();
    EXPECT_EQ(Entries(root_), std::vector<std::string>{"core"});
    EXPECT_EQ(Dns(), kInitialDns);
  }
}

TEST_F(LauncherTest, UnsafeCoreOrRootFolderIsRefused) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string core;
    std::string reason;
  };
  const std::string open_dir = tmp_.Sub("open");
  const std::string elsewhere = tmp_.Sub("real-root");
  const Case kCases[] = {
      {"core in a folder others can write",
       [&] {
         ASSERT_TRUE(files::MakeDirs(open_dir));
         ASSERT_EQ(::chmod(open_dir.c_str(), 0777), 0);
         MakeCore(open_dir + "/core");
       },
       open_dir + "/core", "the core program or its folder is writable by others: " + open_dir + "/core"},
      {"core writable by its group",
       [&] {
         MakeCore(bin_ + "/group-core");
         ASSERT_EQ(::chmod((bin_ + "/group-core").c_str(), 0775), 0);
       },
       bin_ + "/group-core", "the core program or its folder is writable by others: " + bin_ + "/group-core"},
      {"core is a link", [&] { std::filesystem::create_symlink(bin_ + "/core", bin_ + "/link-core"); },
       bin_ + "/link-core", "the core program is not a regular file: " + bin_ + "/link-core"},
      {"core path relative", [] {}, "core", "the core program's path is not absolute: core"},
      {"root folder open to others",
       [&] {
         ASSERT_TRUE(files::MakeDirs(root_));
         ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
       },
       "", "unsafe root folder " + root_},
      {"root folder of another owner",
       [&] {
         ASSERT_TRUE(files::MakeDirs(root_));
         ASSERT_EQ(::chown(root_.c_str(), kNobody, kNobody), 0);
       },
       "", "unsafe root folder " + root_},
      {"root folder reached through a link",
       [&] {
         ASSERT_TRUE(files::MakeDirs(elsewhere));
         std::filesystem::create_symlink(elsewhere, root_);
       },
       "", "unsafe root folder " + root_},
      {"root folder is a file", [&] { ASSERT_TRUE(files::Write(root_, "")); }, "", "unsafe root folder " + root_},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root_);
    std::filesystem::remove(state_ + "/args");
    c.setup();
    auto launcher = NewLinuxLauncher(Options("linux"));
    Command cmd = Core(data_, c.core);
    PrepareAs(*launcher, cmd, digest_, kNobody);
    Running run(cmd);
    ASSERT_TRUE(WaitFor([&] { return run.exited(); })) << Diagnostics(run);
    EXPECT_EQ(Refusal(*launcher, run), c.reason) << run.output();
    EXPECT_EQ(run.exit_text(), "exit status 78");
    EXPECT_FALSE(files::Exists(state_ + "/args")) << "the core ran";
    EXPECT_FALSE(files::Exists(elsewhere + "/lock"));
    EXPECT_FALSE(files::Exists(elsewhere + "/core"));
  }
}

TEST_F(LauncherTest, LockOfAnEarlierLaunch) {
  // A live launcher script holds the lock past the wait: refused. A lock
  // whose owner is gone, is no launcher (a reused id after a reboot) or
  // never wrote its id is stale and taken over.
  Running live(MakeCommand("/bin/sh", {"-c", "sleep 600", "mirakon-launcher"}));
  Running other(MakeCommand("/bin/sleep", {"600"}));
  int gone = 0;
  {
    Running dead(MakeCommand("/bin/true"));
    gone = dead.process().pid();
    ASSERT_TRUE(WaitFor([&] { return dead.exited(); }));
  }
  struct Case {
    const char* name;
    std::optional<std::string> pid;  // nullopt: no pid file
    bool refused;
  };
  const Case kCases[] = {
      {"live launcher", std::to_string(live.process().pid()), true},
      {"owner gone", std::to_string(gone), false},
      {"owner is no launcher", std::to_string(other.process().pid()), false},
      {"no owner written", std::nullopt, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root_);
    std::filesystem::remove(state_ + "/args");
    ASSERT_TRUE(files::MakeDirs(root_ + "/lock"));
    if (c.pid) {
      ASSERT_TRUE(files::Write(root_ + "/lock/pid", *c.pid + "\n"));
    }
    auto launcher = NewLinuxLauncher(Options("linux"));
    Command cmd = Core(data_);
    PrepareAs(*launcher, cmd, digest_, kNobody);
    auto started = std::chrono::steady_clock::now();
    Running run(cmd);
    if (c.refused) {
      // The script gives up after ten rounds of a one-second sleep and a few
      // process starts each; on a loaded machine the starts alone can add
      // as much again, so the refusal comes well after 10 s. The bound only
      // keeps a hanging script from hanging the test.
      ASSERT_TRUE(WaitFor([&] { return run.exited(); }, std::chrono::seconds(60))) << Diagnostics(run);
      EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(9));
      EXPECT_EQ(Refusal(*launcher, run), "an earlier launch is still running");
      EXPECT_FALSE(files::Exists(state_ + "/args"));
      EXPECT_EQ(ReadOr(root_ + "/lock/pid"), *c.pid + "\n") << "the other launch's lock stays";
    } else {
      ASSERT_TRUE(WaitFor([&] { return files::Exists(state_ + "/utun") || run.exited(); }, std::chrono::seconds(30)))
          << Diagnostics(run);
      ASSERT_FALSE(run.exited()) << Diagnostics(run);
      launcher->StopProcess(run.process());
      ASSERT_TRUE(WaitFor([&] { return run.exited(); })) << Diagnostics(run);
      EXPECT_EQ(Entries(root_), std::vector<std::string>{"core"});
    }
  }
}

TEST_F(LauncherTest, AsRootCoreRunsDirectlyAndGetsSigint) {
  bool root = false;
  LauncherOptions o = Options("macos");
  o.is_root = [&root] { return root; };
  auto launcher = NewMacLauncher(o);

  // An earlier launch through the script runner set the stop file's path.
  Command earlier = Core(data_);
  ASSERT_TRUE(launcher->PrepareCmd(earlier, digest_));
  ASSERT_EQ(earlier.args.size(), 3u);

  root = true;
  EXPECT_EQ(launcher->PrivilegedWorkDir(), std::nullopt);
  Command cmd = Core(data_);
  const Command before = cmd;
  ASSERT_TRUE(launcher->PrepareCmd(cmd, digest_));
  EXPECT_EQ(cmd.path, before.path);
  EXPECT_EQ(cmd.args, before.args);
  EXPECT_EQ(cmd.env, before.env);

  Running run(cmd);
  ASSERT_TRUE(WaitFor([&] { return run.output().find("started at utun") != std::string::npos; }))
      << Diagnostics(run);
  launcher->StopProcess(run.process());
  ASSERT_TRUE(WaitFor([&] { return run.exited(); })) << Diagnostics(run);
  EXPECT_NE(run.output().find("received SIGINT"), std::string::npos) << run.output();
  EXPECT_EQ(run.exit_text(), "<nil>");
  EXPECT_FALSE(files::Exists(files::Join(data_, ".stop")));
  EXPECT_EQ(Dns(), kInitialDns);
}

TEST_F(LauncherTest, StopProcessWritesStopFileForScriptRunner) {
  auto launcher = NewMacLauncher(Options("macos"));
  Command prepared = Core(data_);
  ASSERT_TRUE(launcher->PrepareCmd(prepared, digest_));

  // Something called osascript that does not read the stop file: the request
  // must be the file, not a signal.
  const std::string bin = tmp_.Sub("runner-bin");
  ASSERT_TRUE(files::MakeDirs(bin));
  std::filesystem::create_symlink("/bin/sleep", bin + "/osascript");
  Running runner(MakeCommand(bin + "/osascript", {"600"}));
  ASSERT_TRUE(runner.ok());

  launcher->StopProcess(runner.process());
  const std::string stop = files::Join(data_, ".stop");
  EXPECT_EQ(ReadOr(stop), "stop\n");
  struct stat st;
  ASSERT_EQ(::stat(stop.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(runner.process().Signal(0)) << "the script runner itself is not signalled";
  EXPECT_FALSE(runner.exited());
}

}  // namespace
}  // namespace mirakon::platform::launcher_fixture
