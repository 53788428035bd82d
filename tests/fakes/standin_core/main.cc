// mirakon-standin-core: takes the proxy core's place in tests.
//
//   mirakon-standin-core run -c CONFIG -D DATA_DIR [--disable-color]
//
// It records how it was started, writes a few log lines to standard output
// and standard error, brings up a pretend virtual interface and runs until
// SIGTERM or SIGINT, which it logs before it exits with status 0.
//
// Environment:
//   MIRAKON_STANDIN_DIR   folder for its records:
//                           args  its arguments after the program name, each
//                                 followed by a NUL byte
//                           utun  its process id while the pretend interface
//                                 is up (the fake ifconfig shows 172.19.0.1
//                                 while that process runs)
//   MIRAKON_STANDIN_EXIT  exit at once with this status, before the
//                         interface comes up, like a core that cannot start

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Options {
  std::string config;
  std::string data_dir;
  bool color = true;
};

void Log(std::FILE* to, const char* level, const std::string& text) {
  std::fprintf(to, "%s[0000] %s\n", level, text.c_str());
  std::fflush(to);
}

// Parses the arguments of "run"; nullopt (after a message) when they are not
// what the real core accepts.
std::optional<Options> ParseRun(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool has_value = i + 1 < args.size();
    if (a == "-c" && has_value) {
      o.config = args[++i];
    } else if (a == "-D" && has_value) {
      o.data_dir = args[++i];
    } else if (a == "--disable-color") {
      o.color = false;
    } else {
      Log(stderr, "FATAL", "unknown argument: " + a);
      return std::nullopt;
    }
  }
  if (o.config.empty()) {
    Log(stderr, "FATAL", "missing -c CONFIG");
    return std::nullopt;
  }
  return o;
}

class StandinCore {
 public:
  StandinCore(Options options, std::string record_dir)
      : options_(std::move(options)), record_dir_(std::move(record_dir)) {}

  int Run() {
    Log(stdout, "INFO", "standin core starting, config " + options_.config);
    if (!options_.data_dir.empty()) Log(stdout, "INFO", "working directory " + options_.data_dir);
    Log(stderr, "WARN", "standin core: no real proxy behind this process");

    BringUpInterface();
    Log(stdout, "INFO", "inbound/tun[tun-in]: started at utun9, inet 172.19.0.1");
    int sig = WaitForStopSignal();
    Log(stdout, "INFO", std::string("received ") + (sig == SIGTERM ? "SIGTERM" : "SIGINT") + ", stopping");
    TakeDownInterface();
    Log(stdout, "INFO", "standin core stopped");
    return 0;
  }

 private:
  void BringUpInterface() {
    if (record_dir_.empty()) return;
    std::ofstream(record_dir_ + "/utun", std::ios::trunc) << ::getpid() << "\n";
  }

  void TakeDownInterface() {
    if (!record_dir_.empty()) std::remove((record_dir_ + "/utun").c_str());
  }

  // A shell starts background jobs with SIGINT ignored; handlers (rather than
  // relying on the inherited action) make both signals reach sigwait.
  static int WaitForStopSignal() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = [](int) {};
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    return sig;
  }

  const Options options_;
  const std::string record_dir_;
};

void RecordArgs(const std::string& dir, const std::vector<std::string>& args) {
  std::ofstream out(dir + "/args", std::ios::binary | std::ios::trunc);
  for (const auto& a : args) out << a << '\0';
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const char* dir_env = std::getenv("MIRAKON_STANDIN_DIR");
  std::string record_dir = dir_env ? dir_env : "";
  if (!record_dir.empty()) RecordArgs(record_dir, args);

  if (args.empty() || args[0] != "run") {
    Log(stderr, "FATAL", "usage: mirakon-standin-core run -c CONFIG -D DATA_DIR [--disable-color]");
    return 2;
  }
  std::optional<Options> options = ParseRun(std::vector<std::string>(args.begin() + 1, args.end()));
  if (!options) return 1;

  if (const char* exit_env = std::getenv("MIRAKON_STANDIN_EXIT")) {
    Log(stderr, "FATAL", "start service: told to exit at once");
    return std::atoi(exit_env);
  }
  return StandinCore(std::move(*options), std::move(record_dir)).Run();
}
