#include "app/crash_handler.h"

#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

namespace mirakon::app {
namespace {

// The armed handler and its thread. Set once by Arm on the main thread
// before any other thread exists that could fail; read by the terminate
// handler, which the runtime calls on the failing thread.
CrashHandler* g_armed = nullptr;
std::thread::id g_main_thread;
std::terminate_handler g_previous = nullptr;

// The text form of the failure in flight: the message of an exception, the
// text itself for a thrown text.
std::string FailureText() {
  std::exception_ptr failure = std::current_exception();
  if (!failure) return "terminate called without an active exception";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s != nullptr ? s : "";
  } catch (...) {
    return "unknown exception";
  }
}

void OnTerminate() {
  // The stack is still that of the failure: an exception nobody catches
  // ends here before it is unwound.
  if (g_armed != nullptr && std::this_thread::get_id() == g_main_thread) {
    g_armed->Handle(FailureText(), CurrentStack());
  }
  if (g_previous != nullptr) g_previous();
  std::abort();
}

}  // namespace

std::string PanicText(std::string_view failure, std::string_view stack) {
  std::string text = "launcher panic: ";
  text += failure;
  text += '\n';
  text += stack;
  return text;
}

std::string CurrentStack() {
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  if (n <= 0) return "";
  char** names = ::backtrace_symbols(frames, n);
  if (names == nullptr) return "";
  std::string stack;
  for (int i = 0; i < n; ++i) {
    stack += names[i];
    stack += '\n';
  }
  std::free(names);
  return stack;
}

void CrashHandler::Arm() {
  g_main_thread = std::this_thread::get_id();
  g_armed = this;
  std::terminate_handler previous = std::set_terminate(OnTerminate);
  if (previous != OnTerminate) g_previous = previous;
}

CrashHandler::~CrashHandler() { Disarm(); }

void CrashHandler::Disarm() {
  if (g_armed == this) g_armed = nullptr;
}

void CrashHandler::Handle(std::string_view failure, std::string_view stack) {
  // A failure inside the handler itself must not loop back into it.
  g_armed = nullptr;
  if (reporter_ != nullptr) reporter_->EnqueueNow("crash", PanicText(failure, stack));
  if (stop_core_) stop_core_();
  std::fflush(nullptr);
  std::_Exit(2);
}

}  // namespace mirakon::app
