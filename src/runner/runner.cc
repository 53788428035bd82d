#include "runner/runner.h"

#include "base/files.h"

namespace mirakon::runner {

Runner::Runner(Options options) : options_(std::move(options)) {}

std::string Runner::ProfilePath() const { return files::Join(options_.data_dir, "profile.json"); }
std::string Runner::ConfigPath() const { return files::Join(options_.data_dir, "config.json"); }
std::string Runner::LogPath() const { return files::Join(options_.data_dir, "core.log"); }

void Runner::SetMode(std::string mode) {
  MutexLock lock(mu_);
  mode_ = std::move(mode);
}

std::string Runner::Mode() const {
  MutexLock lock(mu_);
  return mode_;
}

void Runner::SetBypassProcess(std::vector<std::string> names) {
  MutexLock lock(mu_);
  bypass_process_ = std::move(names);
}

std::vector<std::string> Runner::BypassProcess() const {
  MutexLock lock(mu_);
  return bypass_process_;
}

}  // namespace mirakon::runner
