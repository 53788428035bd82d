// Thread safety: WatchBypassList runs on the task that calls it; its
// callbacks are called on that task.
//
// While the user edits the bypass list, its changes are applied without a
// click: the list is read every second, and a change that has stayed the
// same for three seconds reconnects once. The user's editor saves in
// bursts (a temporary file, a rename, a second write), so one reading that
// differs is not yet a change worth a reconnection.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/clock.h"

namespace mirakon::app {

struct BypassWatchOptions {
  Clock* clock = nullptr;       // REQUIRES: set
  StopSignal* stop = nullptr;   // ends the watch early; may be null
  // The list as parsed, entries joined with "\n": edits the parser ignores
  // (comments, spacing) do not change it.
  std::function<std::string()> read;
  // Hands the list on and restarts a running connection; runs on the
  // watching task, which waits for it (alerts included).
  std::function<void()> reconnect;
  std::chrono::seconds period{1};
  std::chrono::seconds life{30 * 60};
};

// Reads at once, then every `period` until `life` has passed since the
// start (or `stop` fires). The fourth consecutive equal reading of a list
// that differs from the one last applied calls `reconnect` once and makes
// that list the applied one; a change undone before then does nothing.
void WatchBypassList(const BypassWatchOptions& options);

}  // namespace mirakon::app
