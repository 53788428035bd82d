/*
 * Counts consecutive equal readings of a candidate list and reconnects once a candidate that
 * differs from the applied list has been read four times in a row.
 */
#include "app/bypass_watcher.h"

namespace mirakon::app {

void WatchBypassList(const BypassWatchOptions& options) {
  Clock& clock = *options.clock;
  std::string applied = options.read();
  std::string candidate = applied;
  int count = 0;
  const MonoTime end = clock.MonoNow() + options.life;
  while (clock.MonoNow() < end) {
    std::string current = options.read();
    if (current == candidate) {
      ++count;
      // For readings A, B, B, B, B after A was applied, the first B resets count to 0, and the
      // fourth B reaches 3 and reconnects.
      if (current != applied && count >= 3) {
        options.reconnect();
        applied = current;
      }
    } else {
      candidate = std::move(current);
      count = 0;
    }
    if (!clock.SleepFor(options.period, options.stop)) return;
  }
}

}  // namespace mirakon::app
