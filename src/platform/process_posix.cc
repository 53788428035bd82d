#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fmt/format.h>

extern char** environ;

namespace mirakon::platform {
namespace {

std::string Reason(int err) { return ErrnoText(err); }

// Moves a descriptor above the standard three: dup2 onto 1 or 2 from a
// descriptor that already is 1 or 2 would keep its close-on-exec flag.
int AboveStdio(int fd) {
  if (fd > 2) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

// Serialises pipe creation with spawning: between pipe() and the
// close-on-exec flag, a child started by another thread would inherit our
// write end and hold the output open after our child ended. (Not every
// system has pipe2.)
Mutex& SpawnMutex() {
  static Mutex mu;
  return mu;
}

Status MakePipe(int& read_fd, int& write_fd) {
  int fds[2];
  if (::pipe(fds) != 0) return Error("pipe: " + Reason(errno));
  read_fd = AboveStdio(fds[0]);
  write_fd = AboveStdio(fds[1]);
  if (read_fd < 0 || write_fd < 0 || ::fcntl(read_fd, F_SETFD, FD_CLOEXEC) != 0 ||
      ::fcntl(write_fd, F_SETFD, FD_CLOEXEC) != 0) {
    int err = errno;
    if (read_fd >= 0) ::close(read_fd);
    if (write_fd >= 0) ::close(write_fd);
    return Error("pipe: " + Reason(err));
  }
  return OkStatus();
}

std::vector<char*> CStrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

Command MakeCommand(std::string path, std::vector<std::string> rest) {
  Command cmd;
  cmd.args.reserve(rest.size() + 1);
  cmd.args.push_back(path);
  for (auto& a : rest) cmd.args.push_back(std::move(a));
  cmd.path = std::move(path);
  return cmd;
}

ExitStatus ExitStatus::FromWaitStatus(int status) {
  if (WIFSIGNALED(status)) return Signaled(WTERMSIG(status), WCOREDUMP(status) != 0);
  return Exited(WIFEXITED(status) ? WEXITSTATUS(status) : 0);
}

std::string ExitStatus::Text() const {
  if (signal_ != 0) {
    std::string s = "signal: " + SignalName(signal_);
    if (core_dumped_) s += " (core dumped)";
    return s;
  }
  if (code_ == 0) return "<nil>";
  return fmt::format("exit status {}", code_);
}

std::string SignalName(int signal) {
  struct Name {
    int signal;
    const char* name;
  };
  // Keyed by constant, not number: the numbers differ between systems.
  static const Name kNames[] = {
      {SIGHUP, "hangup"},
      {SIGINT, "interrupt"},
      {SIGQUIT, "quit"},
      {SIGILL, "illegal instruction"},
      {SIGTRAP, "trace/breakpoint trap"},
      {SIGABRT, "aborted"},
      {SIGBUS, "bus error"},
      {SIGFPE, "floating point exception"},
      {SIGKILL, "killed"},
      {SIGUSR1, "user defined signal 1"},
      {SIGSEGV, "segmentation fault"},
      {SIGUSR2, "user defined signal 2"},
      {SIGPIPE, "broken pipe"},
      {SIGALRM, "alarm clock"},
      {SIGTERM, "terminated"},
      {SIGCHLD, "child exited"},
      {SIGCONT, "continued"},
      {SIGSTOP, "stopped (signal)"},
      {SIGTSTP, "stopped"},
      {SIGTTIN, "stopped (tty input)"},
      {SIGTTOU, "stopped (tty output)"},
      {SIGURG, "urgent I/O condition"},
      {SIGXCPU, "CPU time limit exceeded"},
      {SIGXFSZ, "file size limit exceeded"},
      {SIGVTALRM, "virtual timer expired"},
      {SIGPROF, "profiling timer expired"},
      {SIGWINCH, "window changed"},
      {SIGIO, "I/O possible"},
      {SIGSYS, "bad system call"},
  };
  for (const auto& n : kNames) {
    if (n.signal == signal) return n.name;
  }
  return fmt::format("signal {}", signal);
}

std::optional<std::string> LookPath(std::string_view name, std::string_view search_path) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  while (true) {
    std::size_t colon = search_path.find(':');
    std::string_view dir = search_path.substr(0, colon);
    // A relative folder would make the result depend on the working folder;
    // for a program about to get administrator rights that is not acceptable.
    if (!dir.empty() && dir[0] == '/') {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate += '/';
      candidate.append(name);
      struct stat st;
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) return std::nullopt;
    search_path.remove_prefix(colon + 1);
  }
}

std::string SearchPathFromEnvironment() {
  const char* p = std::getenv("PATH");
  return p ? p : "";
}

// ---- Process ----

Result<std::unique_ptr<Process>> Process::Start(Command cmd) {
  if (cmd.args.empty()) cmd.args.push_back(cmd.path);

  std::vector<std::string> args = cmd.args;
  std::vector<char*> argv = CStrings(args);
  std::vector<std::string> env_copy;
  std::vector<char*> envp;
  if (cmd.env) {
    env_copy = *cmd.env;
    envp = CStrings(env_copy);
  }

  MutexLock spawn_lock(SpawnMutex());
  int read_fd = -1, write_fd = -1;
  if (Status st = MakePipe(read_fd, write_fd); !st) return st.error();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, write_fd, 2);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (cmd.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, cmd.path.c_str(), &actions, &attr, argv.data(),
                         cmd.env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(write_fd);
  if (rc != 0) {
    ::close(read_fd);
    return Error(fmt::format("exec {}: {}", cmd.path, Reason(rc)));
  }
  return std::unique_ptr<Process>(new Process(std::move(cmd), pid, read_fd));
}

Process::Process(Command cmd, int pid, int output_fd)
    : cmd_(std::move(cmd)), pid_(pid), output_(std::make_unique<LineReader>(output_fd)) {}

Process::~Process() = default;

std::unique_ptr<LineReader> Process::TakeOutput() {
  MutexLock lock(mu_);
  return std::move(output_);
}

Result<ExitStatus> Process::Wait() {
  {
    MutexLock lock(mu_);
    if (status_) return *status_;
  }
  // Wait without reaping, so the id stays ours while Signal may still use it;
  // the reaping itself happens under mu_.
  siginfo_t info;
  int rc;
  do {
    std::memset(&info, 0, sizeof info);
    rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
  } while (rc != 0 && errno == EINTR);
  int wait_err = rc != 0 ? errno : 0;

  MutexLock lock(mu_);
  if (status_) return *status_;  // another waiter got there first
  if (wait_err != 0) return Error("wait: " + Reason(wait_err));
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid_, &status, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return Error("wait: " + Reason(errno));
  reaped_ = true;
  status_ = ExitStatus::FromWaitStatus(status);
  return *status_;
}

Status Process::Signal(int signal) {
  MutexLock lock(mu_);
  if (reaped_) return Error("process already finished");
  if (::kill(pid_, signal) != 0) return Error("kill: " + Reason(errno));
  return OkStatus();
}

Status Process::SignalGroup(int signal) {
  // The group outlives its leader while members remain, and its id is not
  // handed out again while it has members, so this works after Wait too.
  MutexLock lock(mu_);
  if (!cmd_.new_process_group) return Error("not a process group leader");
  if (::kill(-pid_, signal) != 0) return Error("kill: " + Reason(errno));
  return OkStatus();
}

}  // namespace mirakon::platform
