// Thread safety: Command, ExitStatus and LookPath are values and pure
// functions. A Process may be used from several threads: one thread waits,
// any thread signals, one thread reads its output through the LineReader it
// hands out.
//
// Child processes started from an argument list, never through a shell, with
// standard output and standard error joined in one pipe.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "base/result.h"
#include "platform/line_reader.h"

namespace mirakon::platform {

// What to start. By the usual convention args[0] repeats the program path;
// the program sees args exactly as given.
struct Command {
  std::string path;
  std::vector<std::string> args;
  // "NAME=value" entries; nullopt inherits this process's environment.
  std::optional<std::vector<std::string>> env;
  // Starts the child as the leader of a new process group, so that the group
  // (the child and whatever it starts) can be signalled at once.
  bool new_process_group = false;
};

// A command whose argument list is the path followed by `rest`.
Command MakeCommand(std::string path, std::vector<std::string> rest = {});

// How a process ended.
class ExitStatus {
 public:
  static ExitStatus Exited(int code) { return ExitStatus(code, 0, false); }
  static ExitStatus Signaled(int signal, bool core_dumped = false) {
    return ExitStatus(0, signal, core_dumped);
  }
  // From a status word of waitpid(2).
  static ExitStatus FromWaitStatus(int status);

  bool success() const { return signal_ == 0 && code_ == 0; }
  bool signaled() const { return signal_ != 0; }
  int code() const { return code_; }
  int signal() const { return signal_; }

  // "<nil>" for status 0, "exit status N", or "signal: " and the signal's
  // name ("signal: terminated"), with " (core dumped)" when one was written.
  std::string Text() const;

 private:
  ExitStatus(int code, int signal, bool core_dumped)
      : code_(code), signal_(signal), core_dumped_(core_dumped) {}
  int code_;
  int signal_;
  bool core_dumped_;
};

// Lower-case description of a signal ("interrupt", "killed"), or "signal N"
// for one without a name here.
std::string SignalName(int signal);

// The first regular, executable file called `name` in the folders of
// `search_path` (colon-separated, like PATH). Empty and relative folders are
// skipped, so the result is always an absolute path. nullopt when none fits.
std::optional<std::string> LookPath(std::string_view name, std::string_view search_path);

// The value of PATH in this process's environment ("" when unset).
std::string SearchPathFromEnvironment();

class Process {
 public:
  // Starts `cmd` with standard input from /dev/null and standard output and
  // standard error into one pipe. The child starts with no signals blocked
  // and every signal at its default action. Fails with "exec PATH: reason"
  // when the program cannot be started.
  static Result<std::unique_ptr<Process>> Start(Command cmd);

  // Does not wait: the owner calls Wait() (or has it called) before dropping
  // the process, else the finished child stays a zombie until this program
  // ends.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  int pid() const { return pid_; }
  const Command& command() const { return cmd_; }

  // The reader of the joined output; nullptr after the first call.
  std::unique_ptr<LineReader> TakeOutput() EXCLUDES(mu_);

  // Blocks until the process ends and reaps it. Later calls return the same
  // status at once. Fails only when the child cannot be waited for (someone
  // else reaped it).
  Result<ExitStatus> Wait() EXCLUDES(mu_);

  // Sends `signal` to the process. Never reaches another process that
  // reuses the id: after the process was reaped this fails with "process
  // already finished".
  Status Signal(int signal) EXCLUDES(mu_);

  // Sends `signal` to the process group the child leads.
  // REQUIRES: started with new_process_group.
  Status SignalGroup(int signal) EXCLUDES(mu_);

 private:
  Process(Command cmd, int pid, int output_fd);

  const Command cmd_;
  const int pid_;

  Mutex mu_;
  // Reaping happens under mu_ so that a signal sent under mu_ finds either
  // the live child or reaped_ set.
  bool reaped_ GUARDED_BY(mu_) = false;
  std::optional<ExitStatus> status_ GUARDED_BY(mu_);
  std::unique_ptr<LineReader> output_ GUARDED_BY(mu_);
};

}  // namespace mirakon::platform
