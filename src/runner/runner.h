// Thread safety: any thread. Fields named in the Guarded-by comments are read
// and written under mu_; the path accessors and the profile store take no
// lock.
//
// The one controller of the proxy core. This file grows with the runner: the
// state machine, the per-start configuration, health checks and the route log
// join it.
#pragma once

#include <string>
#include <vector>

#include "base/mutex.h"
#include "base/result.h"
#include "configgen/profile.h"

namespace mirakon::runner {

class Runner {
 public:
  struct Options {
    std::string install_dir;  // holds "rulesets"
    std::string data_dir;     // per-user data folder
    std::string platform;     // "darwin", "linux", ...
    std::string core_bin;     // path of the core program
  };

  explicit Runner(Options options);

  const Options& options() const { return options_; }

  // Parses a vless:// link or JSON profile, checks it and stores it as
  // profile.json (0600, replaced atomically). On a refused profile nothing is
  // written and the parser's error comes back unchanged.
  Result<configgen::Profile> ImportProfile(std::string_view text);

  // The stored profile; "no profile imported yet" when it cannot be read,
  // else the parser's or the check's own error.
  Result<configgen::Profile> LoadProfile() const;

  std::string ProfilePath() const;
  std::string ConfigPath() const;
  std::string LogPath() const;

  // Routing mode and bypassed programs for the next start.
  void SetMode(std::string mode) EXCLUDES(mu_);
  std::string Mode() const EXCLUDES(mu_);
  void SetBypassProcess(std::vector<std::string> names) EXCLUDES(mu_);
  std::vector<std::string> BypassProcess() const EXCLUDES(mu_);

 private:
  const Options options_;

  mutable Mutex mu_;
  std::string mode_ GUARDED_BY(mu_);
  std::vector<std::string> bypass_process_ GUARDED_BY(mu_);
};

}  // namespace mirakon::runner
