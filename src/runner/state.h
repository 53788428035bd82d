// Thread safety: values; any thread.
//
// The four states of a connection. The numbers are part of what the shell
// and mirakon-diag show, so they never change.
#pragma once

namespace mirakon::runner {

enum class State : int {
  kStopped = 0,    // no core is wanted: never started, stopped, failed, or given up
  kStarting = 1,   // starting, checking after the start, or waiting to start again
  kConnected = 2,  // the core runs and the last health check was good
  kDegraded = 3,   // the core runs but the last health check failed
};

}  // namespace mirakon::runner
