// Input: NUL-separated command-line arguments. The reader keeps every option
// it accepts to the table's names and values, keeps the positional arguments
// in order, and reads its own canonical form ("--name=value"... -- args) back
// to the same result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "diag/flags.h"

namespace {

constexpr mirakon::diag::FlagDef kDefs[] = {
    {"mode", true}, {"health", true}, {"notun", false}, {"as-root", false}, {"secret", true}};

const mirakon::diag::FlagDef* Find(std::string_view name) {
  for (const auto& d : kDefs) {
    if (name == d.name) return &d;
  }
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  while (!in.empty()) {
    const std::size_t nul = in.find('\0');
    args.emplace_back(in.substr(0, nul));
    if (nul == std::string_view::npos) break;
    in.remove_prefix(nul + 1);
  }
  const auto parsed = mirakon::diag::ReadFlags(args, kDefs);
  if (!parsed) {
    if (parsed.error().text().empty()) std::abort();
    return 0;
  }

  // Positional arguments are arguments, in their order.
  std::size_t at = 0;
  for (const std::string& p : parsed->positional) {
    while (at < args.size() && args[at] != p) ++at;
    if (at == args.size()) std::abort();
    ++at;
  }
  std::vector<std::string> canonical;
  for (const auto& [name, value] : parsed->options) {
    const auto* def = Find(name);
    if (def == nullptr) std::abort();
    if (!def->takes_value && value != "true" && value != "false") std::abort();
    canonical.push_back("--" + name + "=" + value);
  }
  canonical.emplace_back("--");
  canonical.insert(canonical.end(), parsed->positional.begin(), parsed->positional.end());
  const auto back = mirakon::diag::ReadFlags(canonical, kDefs);
  if (!back || back->positional != parsed->positional || back->options != parsed->options) {
    std::abort();
  }
  return 0;
}
