// Thread safety: Arm, SetStopCore and SetReporter on the main thread; the
// handler then runs on that thread only.
//
// The last resort of the main task: a failure that reaches its top (an
// exception nobody caught) is queued as a "crash" report, the core is
// stopped so the machine's DNS is restored, and the process ends with
// status 2. Failures on other threads are not caught here.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "report/reporter.h"

namespace mirakon::app {

// "launcher panic: <failure>\n<stack>".
std::string PanicText(std::string_view failure, std::string_view stack);

// The calling thread's stack, one frame a line, as far as the platform can
// tell it; empty when it cannot.
std::string CurrentStack();

class CrashHandler {
 public:
  CrashHandler() = default;
  // Disarms, as Disarm does.
  ~CrashHandler();
  CrashHandler(const CrashHandler&) = delete;
  CrashHandler& operator=(const CrashHandler&) = delete;

  // The reporter that receives the crash report; null queues nothing.
  // REQUIRES: outlives the process's main task.
  void SetReporter(report::Reporter* reporter) { reporter_ = reporter; }
  // Stops the core, waiting for it; empty while there is no runner.
  void SetStopCore(std::function<void()> stop) { stop_core_ = std::move(stop); }

  // Makes the calling thread the main task: from now on an exception that
  // escapes it ends in Handle. Only one handler is armed per process.
  void Arm();
  // From now on failures take the runtime's default way; for the end of the
  // main task, before what the handler would touch goes away.
  void Disarm();

  // Builds the panic text, hands it to the reporter's EnqueueNow with the
  // type "crash" (written at once, unlike Report, whose spacing could drop
  // it and whose task the exit would cut short), stops the core and exits
  // with status 2, in that order.
  [[noreturn]] void Handle(std::string_view failure, std::string_view stack);

 private:
  report::Reporter* reporter_ = nullptr;
  std::function<void()> stop_core_;
};

}  // namespace mirakon::app
