// Thread safety: any thread.
//
// Starts commands that nobody waits for (the desktop's open commands) and
// reaps each one after it has ended, so that none lingers as a zombie while
// the program runs. Nothing is read from them: their output goes to
// /dev/null and their exit status is dropped.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "platform/process.h"

namespace mirakon::platform {

class Opener {
 public:
  Opener() = default;
  // Leaves commands still running alone; they end on their own.
  ~Opener() = default;
  Opener(const Opener&) = delete;
  Opener& operator=(const Opener&) = delete;

  // Looks `name` up in `search_path` (nullopt: PATH now), starts it with
  // `args` after its path and returns at once. A command that cannot be
  // found or started is ignored.
  void Start(std::string_view name, std::vector<std::string> args,
             const std::optional<std::string>& search_path) EXCLUDES(mu_);

  // How many started commands have not been reaped yet; reaps the ended
  // ones first.
  std::size_t Running() EXCLUDES(mu_);

 private:
  // Reaps what has ended among `procs`, keeping the rest.
  static void Sweep(std::vector<std::unique_ptr<Process>>& procs);
  void Keep(std::vector<std::unique_ptr<Process>> procs) EXCLUDES(mu_);
  std::vector<std::unique_ptr<Process>> Take() EXCLUDES(mu_);

  Mutex mu_;
  std::vector<std::unique_ptr<Process>> running_ GUARDED_BY(mu_);
};

}  // namespace mirakon::platform
