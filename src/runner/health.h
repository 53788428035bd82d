// Thread safety: a plain value; copies may be used on any thread.
//
// The result of one cycle of connectivity checks. The zero value stands in
// until the first cycle has run; a zero `at` means no check has run yet.
#pragma once

#include <cstdint>
#include <string>

#include "base/clock.h"

namespace mirakon::runner {

struct Health {
  bool core = false;        // the check through the core's own proxy port succeeded
  bool foreign = false;     // the direct request to a foreign site succeeded
  bool cn = false;          // a direct request to a mainland-China site succeeded
  int64_t latency_ms = 0;   // the foreign request in whole ms (truncated); -1 when it failed
  TimePoint at{};           // when the cycle began (wall clock)
  std::string errors;       // the cycle's failures joined by "; "; empty when none

  // The core and the foreign site both answered; the mainland check does not
  // count.
  bool Healthy() const { return core && foreign; }
  // The first failure in the order core, foreign, mainland, as the user
  // reads it; empty when everything answered.
  std::string Reason() const;
};

}  // namespace mirakon::runner
