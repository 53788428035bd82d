// mirakon-standin-core: takes the proxy core's place in tests.
//
//   mirakon-standin-core run -c CONFIG -D DATA_DIR --disable-color
//
// Any other command line is refused with an error line and status 1. It
// works in DATA_DIR, reads CONFIG (the document the app generates) and then:
//   - serves every "mixed" or "http" inbound as an HTTP proxy, with Basic
//     authentication when the inbound lists users (407 otherwise), forwarding
//     absolute-URL requests and CONNECT tunnels to loopback upstreams
//     ("localhost" and names under ".localhost" stand for 127.0.0.1, other
//     names are dialed where /etc/hosts maps them, if that is loopback); the
//     route rules it can evaluate (inbound, domain, domain_suffix,
//     ip_is_private) choose the outbound, else "route"."final";
//   - serves GET /connections at "experimental"."clash_api"."external_controller"
//     with "Authorization: Bearer SECRET" (401 {"message":"Unauthorized"}
//     without it), listing open connections and the last closed ones;
//   - brings up a pretend virtual interface when there is a "tun" inbound;
//   - logs like the core: informational lines on standard output, warnings
//     and worse on standard error, one line per proxied request;
//   - ends on SIGTERM or SIGINT with status 0, after logging which.
// Listen addresses must be loopback; no proxy of this program ever reaches
// the network.
//
// Environment (all optional):
//   MIRAKON_STANDIN_DIR       folder for its records:
//                               args  its arguments after the program name,
//                                     each followed by a NUL byte
//                               pid   its process id and a line end
//                               utun  its process id while the pretend
//                                     interface is up (the fake ifconfig shows
//                                     172.19.0.1 while that process runs)
//   MIRAKON_STANDIN_EXIT      exit with this status (0-255). Alone: at once,
//                             before reading the configuration, like a core
//                             that cannot start.
//   MIRAKON_STANDIN_EXIT_AFTER_MS
//                             end on its own this many milliseconds after it
//                             started listening, like a core that dies while
//                             connected: status MIRAKON_STANDIN_EXIT, else 1.
//   MIRAKON_STANDIN_PANIC     a message: when the core ends on its own (at
//                             once, or after MIRAKON_STANDIN_EXIT_AFTER_MS) it
//                             prints a runtime panic with it and exits with 2.
//   MIRAKON_STANDIN_PRINT     text written to standard error as it is, line by
//                             line, right after the start lines (error lines
//                             for the classifier).
//   MIRAKON_STANDIN_START_DELAY_MS
//                             wait this long before listening (a slow start);
//                             stop signals still end it meanwhile.
//   MIRAKON_STANDIN_IGNORE_STOP
//                             "1": log SIGINT and SIGTERM and carry on; only
//                             SIGKILL ends it.
//   MIRAKON_STANDIN_DEAD_UPSTREAM
//                             "refuse", "hangup" or "stall": connections
//                             routed to a remote outbound (any type but
//                             "direct") fail as if its server were
//                             unreachable: answered 502, closed without an
//                             answer, or held without one until the client
//                             leaves. "direct" routes still forward.
// Signals at run time: SIGUSR1 makes the upstream dead (the mode above, or
// "refuse"), SIGUSR2 makes it forward again.

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/files.h"
#include "config.h"
#include "core_server.h"
#include "log.h"

namespace mirakon::fakes::standin {
namespace {

struct Options {
  std::string config;
  std::string data_dir;
};

// Exactly "run -c FILE -D DIR --disable-color", flags in any order: the
// command line the app builds. Anything else is a caller's mistake worth
// failing loudly on.
std::optional<Options> ParseArgs(const std::vector<std::string>& args, std::string& error) {
  if (args.empty() || args[0] != "run") {
    error = "usage: mirakon-standin-core run -c CONFIG -D DATA_DIR --disable-color";
    return std::nullopt;
  }
  Options o;
  bool color_off = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool has_value = i + 1 < args.size() && !args[i + 1].empty();
    if (a == "-c" && has_value && o.config.empty()) {
      o.config = args[++i];
    } else if (a == "-D" && has_value && o.data_dir.empty()) {
      o.data_dir = args[++i];
    } else if (a == "--disable-color" && !color_off) {
      color_off = true;
    } else {
      error = "unexpected argument: " + a;
      return std::nullopt;
    }
  }
  if (o.config.empty() || o.data_dir.empty() || !color_off) {
    error = "want run -c CONFIG -D DATA_DIR --disable-color";
    return std::nullopt;
  }
  return o;
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A non-negative decimal number from the environment; nullopt when unset;
// `bad` set when it is not a number or above `max`.
std::optional<long> EnvNumber(const char* name, long max, bool& bad) {
  std::string v = Env(name);
  if (v.empty()) return std::nullopt;
  long n = 0;
  for (char c : v) {
    if (c < '0' || c > '9' || n > max) {
      bad = true;
      return std::nullopt;
    }
    n = n * 10 + (c - '0');
  }
  if (n > max) bad = true;
  return n;
}

void PrintPanic(const std::string& message) {
  Logger::Raw(fmt::format("panic: {}\n\ngoroutine 1 [running]:\nmain.main()\n\t/standin/main.go:1 +0x1d", message));
}

// Stop and control signals, taken synchronously on the main thread. Blocked
// before any thread starts, so every thread inherits the mask. A shell starts
// background jobs with SIGINT ignored; handlers (rather than the inherited
// action) make the signals reach sigtimedwait.
class Signals {
 public:
  Signals() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = [](int) {};
    sigemptyset(&sa.sa_mask);
    sigemptyset(&set_);
    for (int s : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2}) {
      sigaction(s, &sa, nullptr);
      sigaddset(&set_, s);
    }
    sigprocmask(SIG_BLOCK, &set_, nullptr);
  }

  // The next signal, or 0 once `deadline` has passed.
  int Next(std::optional<std::chrono::steady_clock::time_point> deadline) {
    for (;;) {
      int sig = 0;
      if (!deadline) {
        if (sigwait(&set_, &sig) == 0) return sig;
        continue;
      }
      auto left = *deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::nanoseconds::zero()) return 0;
      auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
      sig = sigtimedwait(&set_, nullptr, &ts);
      if (sig > 0) return sig;
    }
  }

 private:
  sigset_t set_;
};

class StandinCore {
 public:
  StandinCore(Options options, std::string record_dir)
      : options_(std::move(options)), record_dir_(std::move(record_dir)) {}

  int Run() {
    bool bad = false;
    std::optional<long> exit_status = EnvNumber("MIRAKON_STANDIN_EXIT", 255, bad);
    std::optional<long> exit_after = EnvNumber("MIRAKON_STANDIN_EXIT_AFTER_MS", 86'400'000, bad);
    std::optional<long> start_delay = EnvNumber("MIRAKON_STANDIN_START_DELAY_MS", 86'400'000, bad);
    const std::string panic = Env("MIRAKON_STANDIN_PANIC");
    const bool ignore_stop = Env("MIRAKON_STANDIN_IGNORE_STOP") == "1";
    std::optional<Upstream> dead = DeadMode(Env("MIRAKON_STANDIN_DEAD_UPSTREAM"), bad);
    if (bad) {
      log_.Fatal("standin core: a MIRAKON_STANDIN_ variable has a bad value");
      return 1;
    }

    if (!exit_after && !panic.empty()) {
      PrintPanic(panic);
      return 2;
    }
    if (!exit_after && exit_status) {
      log_.Fatal("start service: told to exit at once");
      return static_cast<int>(*exit_status);
    }

    Signals signals;
    if (::chdir(options_.data_dir.c_str()) != 0) {
      log_.Fatal(fmt::format("set working directory: chdir {}: {}", options_.data_dir, std::strerror(errno)));
      return 1;
    }
    Result<CoreConfig> config = LoadConfig(options_.config);
    if (!config) {
      log_.Fatal(config.error().text());
      return 1;
    }
    log_.set_timestamp(config->timestamp);
    log_.Info("standin core starting, config " + options_.config);
    log_.Info("working directory " + options_.data_dir);
    log_.Warn("standin core: no real proxy behind this process");
    const std::string print = Env("MIRAKON_STANDIN_PRINT");
    for (std::string_view text = print; !text.empty();) {
      std::size_t nl = text.find('\n');
      Logger::Raw(text.substr(0, nl));
      text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    }

    Upstream mode = dead.value_or(Upstream::kForward);
    auto control = [&](int sig) {
      if (sig == SIGUSR1) {
        mode = dead.value_or(Upstream::kRefuse);
        log_.Info("upstream server unreachable from now on");
      } else if (sig == SIGUSR2) {
        mode = Upstream::kForward;
        log_.Info("upstream server reachable again");
      }
    };
    if (start_delay) {
      auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(*start_delay);
      while (int sig = signals.Next(until)) {
        if (Stopping(sig, ignore_stop)) {
          log_.Info("standin core stopped");
          return 0;
        }
        control(sig);
      }
    }

    const std::string tun_tag = config->tun_tag;
    CoreServer server(std::move(*config), log_);
    if (Status st = server.Listen(); !st) {
      log_.Fatal("start service: " + st.error().text());
      return 1;
    }
    server.SetUpstream(mode);
    if (!tun_tag.empty()) {
      Record("utun", fmt::format("{}\n", ::getpid()));
      log_.Info(fmt::format("inbound/tun[{}]: started at utun9, inet 172.19.0.1", tun_tag));
    }
    server.Start();
    log_.Info(fmt::format("standin core started ({:.2f}s)", log_.Uptime()));

    std::optional<std::chrono::steady_clock::time_point> end_at;
    if (exit_after) end_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(*exit_after);
    for (;;) {
      int sig = signals.Next(end_at);
      if (sig == 0) EndOnItsOwn(panic, exit_status.value_or(1));
      if (Stopping(sig, ignore_stop)) break;
      control(sig);
      server.SetUpstream(mode);
    }
    server.Stop();
    Unrecord("utun");
    log_.Info("standin core stopped");
    return 0;
  }

 private:
  static std::optional<Upstream> DeadMode(const std::string& v, bool& bad) {
    if (v.empty()) return std::nullopt;
    if (v == "refuse") return Upstream::kRefuse;
    if (v == "hangup") return Upstream::kHangUp;
    if (v == "stall") return Upstream::kStall;
    bad = true;
    return std::nullopt;
  }

  // Logs a stop signal; true when it is to be obeyed.
  bool Stopping(int sig, bool ignore_stop) {
    if (sig != SIGINT && sig != SIGTERM) return false;
    const char* name = sig == SIGTERM ? "SIGTERM" : "SIGINT";
    if (ignore_stop) {
      log_.Warn(fmt::format("received {}, ignored", name));
      return false;
    }
    log_.Info(fmt::format("received {}, stopping", name));
    return true;
  }

  // A crash: no orderly stop, the threads die with the process. The system
  // would take the interface down, so its record goes.
  [[noreturn]] void EndOnItsOwn(const std::string& panic, long status) {
    Unrecord("utun");
    if (!panic.empty()) {
      PrintPanic(panic);
      std::_Exit(2);
    }
    log_.Fatal(fmt::format("standin core: told to exit with status {}", status));
    std::_Exit(static_cast<int>(status));
  }

  void Record(const char* name, const std::string& text) {
    if (!record_dir_.empty()) (void)files::Write(files::Join(record_dir_, name), text);
  }

  void Unrecord(const char* name) {
    if (!record_dir_.empty()) ::unlink(files::Join(record_dir_, name).c_str());
  }

  const Options options_;
  const std::string record_dir_;
  Logger log_;
};

}  // namespace
}  // namespace mirakon::fakes::standin

int main(int argc, char** argv) {
  using namespace mirakon::fakes::standin;
  std::vector<std::string> args(argv + 1, argv + argc);
  const std::string record_dir = Env("MIRAKON_STANDIN_DIR");
  if (!record_dir.empty()) {
    std::string raw;
    for (const auto& a : args) raw += a + '\0';
    (void)mirakon::files::Write(mirakon::files::Join(record_dir, "args"), raw);
    (void)mirakon::files::Write(mirakon::files::Join(record_dir, "pid"), fmt::format("{}\n", ::getpid()));
  }
  std::string error;
  std::optional<Options> options = ParseArgs(args, error);
  if (!options) {
    Logger().Fatal(error);
    return 1;
  }
  return StandinCore(std::move(*options), record_dir).Run();
}
