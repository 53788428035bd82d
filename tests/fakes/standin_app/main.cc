// mirakon-standin-app: the app's connection path alone, as a process that a
// test can kill like the real app.
//
//   mirakon-standin-app --data DIR --install DIR --core PATH --root DIR
//                       --tools DIR --checks URL --profile LINK
//
// It builds the runner and the macOS launcher as the app does at start-up,
// with two differences a test needs: the launcher takes the privileged path
// although this process is root, running the fake macOS tools in --tools,
// with --root as its root-owned folder; and the connectivity checks go to
// --checks (a loopback server answering 204 at /generate_204). It imports
// the profile and connects as a click on "连接" does, then stays connected
// until SIGTERM or SIGINT, which disconnect as quitting the app does.
//
// Standard output, one line each, flushed at once:
//   state N TEXT     every state change (N the state's number)
//   start ok         Start returned no error
//   start failed: E  Start returned E
//   quit             the disconnect on SIGTERM/SIGINT has finished
// Usage errors go to standard error with status 2.
#include <signal.h>

#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <string_view>

#include "platform/launcher.h"
#include "runner/runner.h"

namespace {

using mirakon::platform::LauncherOptions;
using mirakon::runner::ProbeUrls;
using mirakon::runner::Runner;
using mirakon::runner::State;

constexpr std::string_view kFlags[] = {"--data", "--install", "--core", "--root", "--tools", "--checks",
                                       "--profile"};

// One line on standard output at once: the test reads it while this process
// runs, and a SIGKILL must not lose a buffered line.
void Say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> flags;
  for (int i = 1; i < argc; i += 2) {
    const std::string_view name = argv[i];
    bool known = false;
    for (std::string_view f : kFlags) known = known || f == name;
    if (!known || i + 1 >= argc || flags.count(argv[i]) != 0) {
      std::fprintf(stderr, "mirakon-standin-app: unexpected argument %s\n", argv[i]);
      return 2;
    }
    flags[argv[i]] = argv[i + 1];
  }
  if (flags.size() != std::size(kFlags)) {
    std::fprintf(stderr, "mirakon-standin-app: every one of --data --install --core --root --tools "
                         "--checks --profile is needed\n");
    return 2;
  }

  // The stop signals are taken on this thread; blocked before any thread
  // starts, so none of the runner's threads takes them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  LauncherOptions lo;
  lo.is_root = [] { return false; };
  lo.search_path = flags["--tools"];
  lo.admin_prompt = "SorellVPN 需要管理员权限来创建虚拟网卡（utun）。";
  lo.state_dir = flags["--root"];
  auto launcher = mirakon::platform::NewMacLauncher(std::move(lo));

  const std::string checks = flags["--checks"];
  Runner runner(Runner::Options{
      .install_dir = flags["--install"],
      .data_dir = flags["--data"],
      .platform = "darwin",
      .core_bin = flags["--core"],
      .launcher = launcher.get(),
      .probe_urls = ProbeUrls{.core = checks + "/generate_204",
                              .foreign = checks + "/generate_204",
                              .cn_portal = checks + "/",
                              .cn_check = checks + "/generate_204"},
  });
  runner.SetOnState([](State s, const std::string& text) {
    Say("state " + std::to_string(static_cast<int>(s)) + " " + text);
  });
  if (auto imported = runner.ImportProfile(flags["--profile"]); !imported) {
    std::fprintf(stderr, "mirakon-standin-app: %s\n", imported.error().text().c_str());
    return 2;
  }

  mirakon::Status started = runner.Start();
  Say(started ? std::string("start ok") : "start failed: " + started.error().text());

  int sig = 0;
  while (sigwait(&stop, &sig) != 0) {
  }
  runner.Stop();
  Say("quit");
  return 0;
}
