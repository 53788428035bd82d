// Thread safety: any thread.
//
// What the runner needs of the privileged launcher of the core.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/process.h"

namespace mirakon::runner {

class CoreLauncher {
 public:
  virtual ~CoreLauncher() = default;

  // config_digest: lowercase hex SHA-256 of the bytes written to config.json.
  // Fails (cmd unchanged) when the privileged path would be taken and the data folder is not absolute.
  virtual Status PrepareCmd(platform::Command& cmd, std::string_view config_digest) = 0;
  virtual void StopProcess(platform::Process& process) = 0;
  // The core's working folder (-D; cache.db) when the next PrepareCmd goes through the privileged
  // script; nullopt on a direct start as root. Also tells whether a password dialog may appear.
  virtual std::optional<std::string> PrivilegedWorkDir() const = 0;
  // The refusal reason if `line` (an output line of a process this launcher prepared) announces that
  // the root side refused to start the core; nullopt otherwise.
  virtual std::optional<std::string> RefusalReason(std::string_view line) const = 0;
};

}  // namespace mirakon::runner
