// mirakon-diag config: the core configuration the app would write for a
// profile and a set of options, byte for byte.

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "configgen/generate.h"
#include "configgen/profile.h"
#include "diag/commands.h"
#include "diag/flags.h"

namespace mirakon::diag {
namespace {

using configgen::Options;

// How a value is applied: copied, appended to a list, parsed as an integer, or read as a switch's
// "true" or "false".
enum class Kind { kText, kList, kNumber, kSwitch };

// Each option and the field of Options it sets.
struct Flag {
  const char* name;
  Kind kind;
  // Only the member pointer that matches kind is set; the others stay null, and ConfigCommand
  // dereferences only the one its kind selects.
  std::string Options::*text = nullptr;
  std::vector<std::string> Options::*list = nullptr;
  std::int64_t Options::*number = nullptr;
  bool Options::*on = nullptr;
};

// Aggregate initialisation fills the members in declaration order, so the nullptr entries pad out
// to the pointer each kind uses. Each name here is exactly what ParseFlags accepts after "--".
const Flag kFlags[] = {
    {"platform", Kind::kText, &Options::platform},
    {"mode", Kind::kText, &Options::mode},
    {"bypass", Kind::kList, nullptr, &Options::bypass_process},
    {"exclude-package", Kind::kList, nullptr, &Options::exclude_package},
    {"report-port", Kind::kNumber, nullptr, nullptr, &Options::report_port},
    {"report-user", Kind::kText, &Options::report_user},
    {"report-pass", Kind::kText, &Options::report_pass},
    {"clash-port", Kind::kNumber, nullptr, nullptr, &Options::clash_port},
    {"clash-secret", Kind::kText, &Options::clash_secret},
    {"tun-name", Kind::kText, &Options::tun_name},
    {"notun", Kind::kSwitch, nullptr, nullptr, nullptr, &Options::no_tun},
    {"notun-port", Kind::kNumber, nullptr, nullptr, &Options::no_tun_port},
    {"log-level", Kind::kText, &Options::log_level},
    {"ruleset-dir", Kind::kText, &Options::rule_set_dir},
    {"cache-path", Kind::kText, &Options::cache_path},
};

const Flag& FindFlag(std::string_view name) {
  for (const Flag& f : kFlags) {
    if (name == f.name) return f;
  }
  std::abort();  // ParseFlags only returns names from the table
}

std::vector<FlagDef> Defs() {
  std::vector<FlagDef> defs;
  // Every kind except kSwitch takes a value, so "--notun" stands alone while "--mode" reads the
  // next argument.
  for (const Flag& f : kFlags) defs.push_back({f.name, f.kind != Kind::kSwitch});
  return defs;
}

std::optional<std::int64_t> ParseInt(std::string_view s) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Rejects empty text, trailing characters as in "12x", a leading "+" or space, and values beyond
  // int64, which from_chars reports as an error.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

const std::string_view kConfigUsage =
    "config [--platform P] [--mode M] [--bypass NAME]... [--exclude-package NAME]... "
    "[--report-port N] [--report-user U] [--report-pass P] [--clash-port N] [--clash-secret S] "
    "[--tun-name T] [--notun] [--notun-port N] [--log-level L] [--ruleset-dir D] "
    "[--cache-path C] TEXT_OR_FILE";

int ConfigCommand(Args args) {
  // Built on the first call and reused by every later call.
  static const std::vector<FlagDef> kDefs = Defs();
  auto flags = ParseFlags(args, kDefs, "config", kConfigUsage);
  if (!flags) return 2;
  Options options;
  // Options are applied in command-line order. A repeated text or number option keeps its last
  // value, while a list option collects them all, so "--bypass a --bypass b" gives {"a","b"}.
  for (const auto& [name, value] : flags->options) {
    const Flag& flag = FindFlag(name);
    switch (flag.kind) {
      case Kind::kText:
        options.*(flag.text) = value;
        break;
      case Kind::kList:
        (options.*(flag.list)).push_back(value);
        break;
      case Kind::kNumber: {
        // No range is checked here, so "--report-port=-1" is stored as -1.
        auto n = ParseInt(value);
        if (!n) {
          return UsageError("config", "--" + name + " needs an integer, not \"" + value + "\"",
                            kConfigUsage);
        }
        options.*(flag.number) = *n;
        break;
      }
      case Kind::kSwitch:
        // ReadFlags gives a switch only "true" or "false", so no_tun ends up true unless
        // "--notun=false" was the last form given.
        options.*(flag.on) = value == "true";
        break;
    }
  }
  // These checks run after the options loop, so a bad integer is reported before a missing
  // TEXT_OR_FILE.
  if (flags->positional.empty()) return UsageError("config", "TEXT_OR_FILE required", kConfigUsage);
  if (flags->positional.size() > 1) {
    return UsageError("config", "more than one TEXT_OR_FILE", kConfigUsage);
  }

  // A parse failure, including a failed Validate, exits with 1 rather than the usage status 2.
  auto profile = configgen::ParseAny(files::ContentOrText(flags->positional[0]));
  if (!profile) {
    std::cerr << profile.error().text() << "\n";
    return 1;
  }
  auto generated = configgen::Generate(*profile, options);
  if (!generated) {
    std::cerr << generated.error().text() << "\n";
    return 1;
  }
  const std::string& config = generated->config;
  // The configuration is written exactly as generated, with no line end added; the exit status is
  // 1 when the final flush fails.
  std::fwrite(config.data(), 1, config.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace mirakon::diag
