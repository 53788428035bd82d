// Input: a core configuration as any program of the session could hand the
// installed helper. The check never fails to answer; a refusal is one
// non-empty line; and a configuration it lets through still passes once
// rewritten with other spacing and member order, so the answer depends on
// what the text asks for, not on how it is laid out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "rootcheck/core_config_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const mirakon::rootcheck::CoreConfigFolders folders{
      .state_dir = "/var/lib/mirakon-vpn",
      .rule_set_dirs = mirakon::rootcheck::InstalledRuleSetDirs(),
  };
  const auto status = mirakon::rootcheck::CheckCoreConfig(text, folders);
  if (!status) {
    const std::string& why = status.error().text();
    if (why.empty() || why.find('\n') != std::string::npos || why.find('\r') != std::string::npos) {
      std::abort();
    }
    return 0;
  }
  // nlohmann's object keeps its members sorted, so this is a new order too.
  const nlohmann::json doc = nlohmann::json::parse(text);
  if (!mirakon::rootcheck::CheckCoreConfig(doc.dump(2), folders)) std::abort();
  if (!mirakon::rootcheck::CheckCoreConfig(doc.dump(), folders)) std::abort();
  return 0;
}
