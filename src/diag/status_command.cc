// mirakon-diag status: the status line the menu would show.

#include <charconv>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "diag/commands.h"
#include "runner/health_json.h"
#include "runner/state.h"
#include "runner/status_text.h"

namespace mirakon::diag {
namespace {

constexpr char kStatusUsage[] =
    "usage: mirakon-diag status STATE TEXT [--mode M] [--health JSON]\n"
    "  STATE    an integer: 0 stopped, 1 starting, 2 connected, 3 degraded; others read as\n"
    "           stopped\n"
    "  TEXT     the text that came with the state (may be empty)\n"
    "  --mode   the routing mode (\"global\", or anything else for the smart split)\n"
    "  --health the last health result as JSON, e.g.\n"
    "           {\"Core\":true,\"Foreign\":true,\"CN\":false,\"LatencyMs\":85}\n";

int StatusUsage() {
  std::fputs(kStatusUsage, stderr);
  return 2;
}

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

}  // namespace

// Prints StatusText for STATE and TEXT and one line end. Options may stand
// before or after the two arguments; "--" ends the options.
int StatusCommand(Args args) {
  std::vector<std::string> positional;
  std::string mode;
  runner::Health health;
  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (options_done || a.size() < 2 || a[0] != '-' || a == "-" ||
        (a[1] != '-' && ParseState(a).has_value())) {
      positional.push_back(a);
      continue;
    }
    if (a == "--") {
      options_done = true;
      continue;
    }
    std::string name = a;
    std::optional<std::string> value;
    if (auto eq = a.find('='); eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
    }
    if (name != "--mode" && name != "--health") return StatusUsage();
    if (!value) {
      if (i + 1 >= args.size()) return StatusUsage();
      value = args[++i];
    }
    if (name == "--mode") {
      mode = *value;
    } else {
      auto parsed = runner::ParseHealthJson(*value);
      if (!parsed) {
        std::fprintf(stderr, "status: %s\n", parsed.error().text().c_str());
        return StatusUsage();
      }
      health = *parsed;
    }
  }
  if (positional.size() != 2) return StatusUsage();
  auto state = ParseState(positional[0]);
  if (!state) return StatusUsage();

  std::string line = runner::StatusText(*state, positional[1], mode, health);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace mirakon::diag
