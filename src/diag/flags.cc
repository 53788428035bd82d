#include "diag/flags.h"

#include <cstdio>

#include <fmt/format.h>

namespace mirakon::diag {
namespace {

const FlagDef* FindDef(std::span<const FlagDef> defs, std::string_view name) {
  for (const FlagDef& s : defs) {
    if (name == s.name) return &s;
  }
  return nullptr;
}

}  // namespace

std::vector<std::string> ParsedFlags::All(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : options) {
    if (n == name) out.push_back(v);
  }
  return out;
}

std::optional<std::string> ParsedFlags::Last(std::string_view name) const {
  std::optional<std::string> out;
  for (const auto& [n, v] : options) {
    if (n == name) out = v;
  }
  return out;
}

int UsageError(std::string_view subcommand, std::string_view why, std::string_view usage) {
  const std::string text =
      fmt::format("mirakon-diag {}: {}\nusage: mirakon-diag {}\n", subcommand, why, usage);
  std::fputs(text.c_str(), stderr);
  return 2;
}

std::optional<ParsedFlags> ParseFlags(Args args, std::span<const FlagDef> defs,
                                      std::string_view subcommand, std::string_view usage) {
  ParsedFlags out;
  auto fail = [&](const std::string& why) -> std::optional<ParsedFlags> {
    UsageError(subcommand, why, usage);
    return std::nullopt;
  };
  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_done || arg == "-" || !arg.starts_with("-")) {
      out.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    if (!arg.starts_with("--")) return fail("unknown option " + arg);
    std::string_view body = std::string_view(arg).substr(2);
    std::optional<std::string> value;
    if (const std::size_t eq = body.find('='); eq != std::string_view::npos) {
      value = std::string(body.substr(eq + 1));
      body = body.substr(0, eq);
    }
    const FlagDef* def = FindDef(defs, body);
    const std::string shown = "--" + std::string(body);
    if (def == nullptr) return fail("unknown option " + shown);
    if (!def->takes_value) {
      if (value && *value != "true" && *value != "false") {
        return fail(fmt::format("{} takes true or false, not \"{}\"", shown, *value));
      }
      out.options.emplace_back(def->name, value.value_or("true"));
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) return fail(shown + " needs a value");
      value = args[++i];
    }
    out.options.emplace_back(def->name, std::move(*value));
  }
  return out;
}

}  // namespace mirakon::diag
