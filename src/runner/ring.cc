/*
 * Keeps the newest max_ lines in a deque under mu_. Add appends and then trims from the front, so
 * a max of 0 keeps nothing, and both readers copy while locked.
 */
#include "runner/ring.h"

namespace mirakon::runner {

void Ring::Add(std::string line) {
  MutexLock lock(mu_);
  lines_.push_back(std::move(line));
  while (lines_.size() > max_) lines_.pop_front();
}

std::string Ring::String() const {
  MutexLock lock(mu_);
  std::string out;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines_[i];
  }
  return out;
}

std::vector<std::string> Ring::Lines() const {
  MutexLock lock(mu_);
  return {lines_.begin(), lines_.end()};
}

}  // namespace mirakon::runner
