// mirakon-diag status: the status line the menu would show.

#include <charconv>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "diag/commands.h"
#include "diag/flags.h"
#include "runner/health_json.h"
#include "runner/state.h"
#include "runner/status_text.h"

namespace mirakon::diag {
namespace {

// Any integer, with an optional sign. Values past the range of int are
// outside the four states all the same.
std::optional<runner::State> ParseState(const std::string& s) {
  std::size_t digits = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  if (digits == s.size()) return std::nullopt;
  for (std::size_t i = digits; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  }
  long long v = 0;
  const char* first = s.data() + (s[0] == '+' ? 1 : 0);
  auto [ptr, ec] = std::from_chars(first, s.data() + s.size(), v);
  if (ec == std::errc::result_out_of_range || v < 0 || v > 3) {
    return static_cast<runner::State>(-1);
  }
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return static_cast<runner::State>(v);
}

constexpr FlagDef kFlags[] = {{"mode", true}, {"health", true}};

}  // namespace

const std::string_view kStatusUsage =
    "status STATE TEXT [--mode M] [--health JSON]\n"
    "  STATE    an integer: 0 stopped, 1 starting, 2 connected, 3 degraded; others read as\n"
    "           stopped\n"
    "  TEXT     the text that came with the state (may be empty)\n"
    "  --mode   the routing mode (\"global\", or anything else for the smart split)\n"
    "  --health the last health result as JSON, e.g.\n"
    "           {\"Core\":true,\"Foreign\":true,\"CN\":false,\"LatencyMs\":85}";

// Prints StatusText for STATE and TEXT and one line end.
int StatusCommand(Args args) {
  auto flags = ParseFlags(args, kFlags, "status", kStatusUsage);
  if (!flags) return 2;
  const std::string mode = flags->Last("mode").value_or("");
  runner::Health health;
  // Every value given is checked, the last one used.
  for (const std::string& text : flags->All("health")) {
    auto parsed = runner::ParseHealthJson(text);
    if (!parsed) return UsageError("status", parsed.error().text(), kStatusUsage);
    health = *parsed;
  }
  const std::vector<std::string>& positional = flags->positional;
  if (positional.size() != 2) return UsageError("status", "STATE and TEXT expected", kStatusUsage);
  auto state = ParseState(positional[0]);
  if (!state) {
    return UsageError("status", "STATE must be an integer, not \"" + positional[0] + "\"",
                      kStatusUsage);
  }

  std::string line = runner::StatusText(*state, positional[1], mode, health);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace mirakon::diag
