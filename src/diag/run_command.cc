// mirakon-diag run: a headless connection, for support and for machines
// without a desktop. It loads the stored profile and settings like the app,
// starts the runner and prints every state change, one line each:
// the state as a number, TAB, the text, TAB, the status line.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/version.h"
#include "app/product.h"
#include "app/settings.h"
#include "app/startup.h"
#include "base/clock.h"
#include "base/files.h"
#include "base/mutex.h"
#include "diag/commands.h"
#include "diag/flags.h"
#include "platform/host.h"
#include "platform/launcher.h"
#include "report/install_id.h"
#include "report/reporter.h"
#include "report/tail.h"
#include "runner/bypass.h"
#include "runner/runner.h"

namespace mirakon::diag {
namespace {

constexpr int kTailLines = 40;

constexpr FlagDef kFlags[] = {{"seconds", true}, {"core", true}, {"probe-urls", true}};

struct RunArgs {
  std::optional<long long> seconds;
  std::optional<std::string> core;
  std::optional<runner::ProbeUrls> probe_urls;
};

std::optional<long long> PositiveInteger(const std::string& s) {
  long long v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || ptr != s.data() + s.size() || v <= 0) return std::nullopt;
  return v;
}

// Exactly four non-empty URLs separated by commas.
std::optional<runner::ProbeUrls> ProbeList(const std::string& s) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = s.find(',', start);
    parts.push_back(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (parts.size() != 4) return std::nullopt;
  for (const auto& p : parts) {
    if (p.empty()) return std::nullopt;
  }
  return runner::ProbeUrls{.core = parts[0], .foreign = parts[1], .cn_portal = parts[2],
                           .cn_check = parts[3]};
}

// The options, or nullopt after a usage error has been printed.
std::optional<RunArgs> ParseRunArgs(Args args) {
  auto flags = ParseFlags(args, kFlags, "run", kRunUsage);
  if (!flags) return std::nullopt;
  auto bad = [](const std::string& why) -> std::optional<RunArgs> {
    UsageError("run", why, kRunUsage);
    return std::nullopt;
  };
  if (!flags->positional.empty()) return bad("no arguments expected");
  RunArgs out;
  for (const auto& [name, value] : flags->options) {
    if (name == "seconds") {
      out.seconds = PositiveInteger(value);
      if (!out.seconds) return bad("--seconds needs a positive integer, not \"" + value + "\"");
    } else if (name == "core") {
      if (value.empty()) return bad("--core needs a path");
      out.core = value;
    } else {
      out.probe_urls = ProbeList(value);
      if (!out.probe_urls) return bad("--probe-urls needs four URLs separated by commas");
    }
  }
  return out;
}

// TAB and line ends inside a text would break the line format.
std::string Escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Prints each state change as one whole line, flushed at once; the hook runs
// on the runner's tasks.
class StatePrinter {
 public:
  explicit StatePrinter(runner::Runner& r) : runner_(r) {}

  void Print(runner::State state, const std::string& text) EXCLUDES(mu_) {
    std::string line = std::to_string(static_cast<int>(state));
    line += '\t';
    line += Escape(text);
    line += '\t';
    line += Escape(runner_.StatusText(state, text));
    line += '\n';
    MutexLock lock(mu_);
    if (state == runner::State::kConnected) connected_ = true;
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }

  bool connected() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return connected_;
  }

 private:
  runner::Runner& runner_;
  Mutex mu_;
  bool connected_ GUARDED_BY(mu_) = false;
};

std::string CurrentDir() {
  std::vector<char> buf(4096);
  if (::getcwd(buf.data(), buf.size()) == nullptr) return "";
  return buf.data();
}

}  // namespace

const std::string_view kRunUsage =
    "run [--seconds N] [--core PATH] [--probe-urls CORE,FOREIGN,CN1,CN2]\n"
    "  Connects with the stored profile and settings and prints every state change as\n"
    "  STATE<TAB>TEXT<TAB>STATUS LINE. Stops after N seconds (default: at SIGINT or\n"
    "  SIGTERM). Exits 0 when the connection was up at some point, else 1.";

int RunCommand(Args args) {
  auto parsed = ParseRunArgs(args);
  if (!parsed) return 2;

  const platform::Os os = platform::HostOs();
  app::Paths paths = app::ResolvePaths(platform::RawExecutablePath(), CurrentDir(), os,
                                       platform::ReadEnvironment());
  if (parsed->core) paths.core_bin = *parsed->core;

  // Stop signals are taken by sigtimedwait below, never by a handler; the
  // mask is set before any thread exists so every thread inherits it (the
  // core starts with a clean mask).
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // The launcher starts the core directly as root, else through the
  // privileged script. On macOS that script needs the password dialog,
  // which a headless connection never shows.
  platform::LauncherOptions lo;
  lo.admin_prompt = app::AdminPrompt();
  std::unique_ptr<platform::Launcher> launcher = platform::NewHostLauncher(std::move(lo));
  if (os == platform::Os::kMacOS && launcher->PrivilegedWorkDir().has_value()) {
    std::fputs("run: on macOS run needs root: it never shows a password dialog\n", stderr);
    return 1;
  }

  (void)files::MakeDirs(paths.data_dir);
  app::SettingsStore settings(paths.SettingsPath());
  settings.Load(report::NewInstallID);
  const app::Settings s = settings.Get();

  // Declared before the runner, which reports to it (and launches through
  // the launcher above) until it is gone.
  std::unique_ptr<report::Reporter> reporter;
  runner::Runner::Options options{
      .install_dir = paths.install_dir,
      .data_dir = paths.data_dir,
      .platform = std::string(platform::PlatformWord(os)),
      .core_bin = paths.core_bin,
      .launcher = launcher.get(),
      .probe_urls = parsed->probe_urls,
  };
  if (s.error_reporting) {
    report::ReporterOptions ro = report::ReporterOptions::FromBuild();
    ro.dir = files::Join(paths.data_dir, "reports");
    ro.platform = options.platform;
    ro.client_version = app::kClientVersion;
    ro.core_version = app::kCoreVersion;
    ro.install_id = s.install_id;
    reporter = std::make_unique<report::Reporter>(ro);
    reporter->SetTail([log = files::Join(paths.data_dir, "core.log")] {
      return report::TailFile(log, kTailLines);
    });
    options.reporter = runner::ReportSinkFor(*reporter);
  }

  runner::Runner runner(std::move(options));
  runner.SetMode(s.mode);
  runner.SetBypassProcess(runner::LoadBypassFile(paths.BypassPath()));
  StatePrinter printer(runner);
  runner.SetOnState([&printer](runner::State st, const std::string& text) { printer.Print(st, text); });

  Clock& clock = RealClock();
  const MonoTime began = clock.MonoNow();
  StopSignal start_done;
  std::optional<Error> start_error;
  std::thread starter([&] {
    Status st = runner.Start();
    if (!st) start_error = st.error();
    start_done.Stop();
  });

  // Until the time is up, a stop signal arrives, or the runner has settled
  // in the stopped state after its start returned (nothing more will come).
  for (;;) {
    if (parsed->seconds && clock.MonoNow() - began >= std::chrono::seconds(*parsed->seconds)) break;
    if (start_done.IsStopped() && runner.State() == runner::State::kStopped) break;
    timespec tick{0, 100 * 1000 * 1000};
    int sig = sigtimedwait(&stop_signals, nullptr, &tick);
    if (sig == SIGINT || sig == SIGTERM) break;
  }
  runner.Stop();
  starter.join();
  // A restart may have come between: the user's stop stands.
  runner.Stop();
  // The printer goes before the runner: nothing may call it any more.
  runner.SetOnState(nullptr);

  if (start_error) std::fprintf(stderr, "run: %s\n", start_error->text().c_str());
  return printer.connected() ? 0 : 1;
}

}  // namespace mirakon::diag
