/*
 * Runs a real tinyproxy child process as a Basic-auth HTTP proxy on a loopback port, for tests
 * that need a proxy. Start makes a private temporary folder, then tries StartOnce up to five
 * times. Each try picks a free port, writes a config file, spawns the proxy with its output sent
 * to a file, and polls until the port accepts connections or the child exits. KillProcess stops
 * the child with SIGTERM, then SIGKILL after three seconds. Stop and the destructor run
 * KillProcess and then delete the folder, and Log reads back what the proxy wrote there.
 */
#include "fakes/tinyproxy_runner.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/files.h"

extern char** environ;

namespace mirakon::fakes {
namespace {

// Binding to port 0 lets the kernel choose an unused loopback port, and getsockname reads it back.
// The socket is closed before returning, so the port is only known to be free at that moment.
// Returns 0 on any failure, and StartOnce treats 0 as an error.
int FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

// Readiness probe: true only when a TCP connect to the loopback port succeeds. The connection is
// closed again at once.
bool Accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

// Stop runs here too, so the child and the folder go away even when a test bails out early.
TinyproxyRunner::~TinyproxyRunner() { Stop(); }

std::string TinyproxyRunner::Address() const { return fmt::format("http://127.0.0.1:{}", port_); }

// Missing files are skipped, so the result is empty until the proxy has written something. The
// captured stdout/stderr comes first, then the proxy's own log file.
std::string TinyproxyRunner::Log() const {
  std::string out;
  for (const char* name : {"stdout.txt", "tinyproxy.log"}) {
    auto text = files::Read(files::Join(dir_, name));
    if (text) out += *text;
  }
  return out;
}

Status TinyproxyRunner::Start(const std::string& user, const std::string& password) {
  // mkdtemp replaces the trailing XXXXXX in place, which is why it gets the string's writable
  // buffer.
  std::string tmpl = files::Join(std::filesystem::temp_directory_path().string(), "tinyproxy-XXXXXX");
  if (::mkdtemp(tmpl.data()) == nullptr) return Error(fmt::format("mkdtemp: {}", std::strerror(errno)));
  // dir_ is set only after mkdtemp succeeds, so Stop deletes nothing when creating the folder
  // failed.
  dir_ = tmpl;
  // Another program may take the free port between our check and the proxy's
  // bind; a few tries make that harmless.
  Status st = Error("tinyproxy did not start");
  // st starts as an error, so the loop always runs at least once. It stops at the first successful
  // try, or after five tries with the last try's error.
  for (int attempt = 0; attempt < 5 && !st; ++attempt) st = StartOnce(user, password);
  return st;
}

Status TinyproxyRunner::StartOnce(const std::string& user, const std::string& password) {
  // Each try takes a new port, so a port taken by another program is not retried.
  port_ = FreeLoopbackPort();
  if (port_ == 0) return Error("no free loopback port");
  const std::string conf = files::Join(dir_, "tinyproxy.conf");
  // The credentials go into the BasicAuth line unquoted, which is why Start wants plain words.
  // Allow and Listen keep the proxy reachable from loopback only.
  std::string text = fmt::format(
      "Port {}\nListen 127.0.0.1\nTimeout 10\nMaxClients 32\n"
      "LogFile \"{}\"\nLogLevel Info\nAllow 127.0.0.1\nDisableViaHeader Yes\n"
      "BasicAuth {} {}\n",
      port_, files::Join(dir_, "tinyproxy.log"), user, password);
  // Every try overwrites the same config file.
  if (Status st = files::Write(conf, text); !st) return st;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = files::Join(dir_, "stdout.txt");
  // In the child, fd 1 opens stdout.txt in append mode, so output from failed earlier tries is
  // kept for Log. Then fd 2 is made a copy of fd 1, so stderr lands in the same file.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // -c names the config file, and -d keeps tinyproxy in the foreground so pid_ stays the process
  // to watch and kill.
  std::vector<std::string> args = {"tinyproxy", "-d", "-c", conf};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must stay alive until posix_spawnp returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // posix_spawnp looks tinyproxy up on PATH and passes on this process's environment. It returns
  // an error number instead of setting errno, hence strerror(rc).
  int rc = ::posix_spawnp(&pid_, "tinyproxy", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    return Error(fmt::format("spawn tinyproxy: {}", std::strerror(rc)));
  }
  // The loop polls every 10 ms for up to 10 seconds. It first reaps the child if it has exited,
  // for example because another program took the port, and then tries to connect.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child has already been reaped, so there is nothing left for KillProcess to do.
      pid_ = -1;
      return Error("tinyproxy exited at start: " + Log());
    }
    if (Accepts(port_)) return OkStatus();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The child is killed on time-out so a later try or Stop finds no stray process.
  KillProcess();
  return Error("tinyproxy did not listen in time");
}

// A second call does nothing, because pid_ is -1 and dir_ is empty after the first.
void TinyproxyRunner::Stop() {
  KillProcess();
  if (!dir_.empty()) {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing, which matters when Stop runs
    // from the destructor.
    std::filesystem::remove_all(dir_, ec);
    dir_.clear();
  }
}

// Does nothing unless a child is running. It sends SIGTERM, then checks every 10 ms without
// blocking whether the child is gone. After three seconds it sends SIGKILL and does a blocking
// wait. The loop also ends when waitpid reports an error.
void TinyproxyRunner::KillProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }
}

}  // namespace mirakon::fakes
