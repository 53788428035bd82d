// Thread safety: any thread; the ring guards its lines with its own mu_,
// never held while calling out.
//
// The recent output lines of one core process: the output reader adds them,
// the exit watcher reads them into a crash report.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "base/mutex.h"

namespace mirakon::runner {

class Ring {
 public:
  // The number of lines every ring of the runner keeps.
  static constexpr std::size_t kRunnerLines = 40;

  explicit Ring(std::size_t max = kRunnerLines) : max_(max) {}

  // Appends `line`, dropping the oldest so that at most max lines remain.
  void Add(std::string line) EXCLUDES(mu_);
  // The kept lines joined with LF, oldest first, without a final LF.
  std::string String() const EXCLUDES(mu_);
  // The kept lines, oldest first.
  std::vector<std::string> Lines() const EXCLUDES(mu_);

 private:
  const std::size_t max_;
  mutable Mutex mu_;
  std::deque<std::string> lines_ GUARDED_BY(mu_);
};

}  // namespace mirakon::runner
