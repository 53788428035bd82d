/*
 * Starts real processes that must not outlive the test. Running makes the command lead a new
 * process group. A reader thread then stores output lines until the pipe closes, and a waiter
 * thread stores the exit text; the accessors copy these under mu_.
 */
#include "fakes/running.h"

#include <signal.h>

#include <utility>

#include <gtest/gtest.h>

namespace mirakon::fakes {

KillOnExit::~KillOnExit() {
  if (process_.command().new_process_group) {
    (void)process_.SignalGroup(SIGKILL);
  } else {
    (void)process_.Signal(SIGKILL);
  }
  (void)process_.Wait();
  if (process_.command().new_process_group) (void)process_.SignalGroup(SIGKILL);
}

Running::Running(platform::Command cmd) {
  cmd.new_process_group = true;
  auto proc = platform::Process::Start(std::move(cmd));
  // On a failed start proc_ stays null and no thread starts, so ok() is false and the destructor
  // returns at once.
  if (!proc) {
    ADD_FAILURE() << proc.error().text();
    return;
  }
  proc_ = std::move(*proc);
  reader_ = std::thread([this, out = proc_->TakeOutput()] {
    std::string line;
    while (out->Next(line)) {
      MutexLock lock(mu_);
      lines_.push_back(line);
    }
    MutexLock lock(mu_);
    drained_ = true;
  });
  waiter_ = std::thread([this] {
    auto st = proc_->Wait();
    MutexLock lock(mu_);
    exit_text_ = st ? st->Text() : st.error().text();
    exited_ = true;
  });
}

Running::~Running() {
  if (!proc_) return;
  (void)proc_->SignalGroup(SIGKILL);
  // Joining the waiter first means the leader has been reaped before the second kill. The reader
  // is joined last because it ends only when every group member has closed the output.
  waiter_.join();
  (void)proc_->SignalGroup(SIGKILL);  // what the leader started may outlive it
  reader_.join();
}

bool Running::exited() {
  MutexLock lock(mu_);
  return exited_;
}

std::string Running::exit_text() {
  MutexLock lock(mu_);
  return exit_text_;
}

bool Running::drained() {
  MutexLock lock(mu_);
  return drained_;
}

std::string Running::output() {
  MutexLock lock(mu_);
  std::string all;
  for (const auto& l : lines_) all += l + "\n";
  return all;
}

std::vector<std::string> Running::lines() {
  MutexLock lock(mu_);
  return lines_;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace mirakon::fakes
