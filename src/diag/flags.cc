/*
 * Implements the shared option reader. ReadFlags walks the arguments once, separating positional
 * arguments from options checked against a FlagDef table. ParseFlags turns a ReadFlags error into
 * a printed usage message through UsageError. ParsedFlags keeps options in command-line order, so
 * All and Last can answer for repeated options.
 */
#include "diag/flags.h"

#include <cstdio>

#include <fmt/format.h>

namespace mirakon::diag {
namespace {

// A linear search: the first definition with the name wins, and nullptr means there is none.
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
    // Later values overwrite earlier ones, so "--mode a --mode b" gives "b".
    if (n == name) out = v;
  }
  return out;
}

int UsageError(std::string_view subcommand, std::string_view why, std::string_view usage) {
  const std::string text =
      fmt::format("mirakon-diag {}: {}\nusage: mirakon-diag {}\n", subcommand, why, usage);
  std::fputs(text.c_str(), stderr);
  // Returns 2 so a subcommand can return UsageError(...) directly as its exit status.
  return 2;
}

Result<ParsedFlags> ReadFlags(Args args, std::span<const FlagDef> defs) {
  ParsedFlags out;
  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // No option starts with a dash and a digit, so a negative number (a
    // state of `status`) needs no "--" before it.
    const bool negative_number = arg.size() > 1 && arg[0] == '-' && arg[1] >= '0' && arg[1] <= '9';
    if (options_done || arg == "-" || negative_number || !arg.starts_with("-")) {
      out.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    if (!arg.starts_with("--")) return Error("unknown option " + arg);
    std::string_view body = std::string_view(arg).substr(2);
    std::optional<std::string> value;
    // The split is at the first "=", so "--pass=a=b" gives the value "a=b" and "--name=" gives an
    // empty value.
    if (const std::size_t eq = body.find('='); eq != std::string_view::npos) {
      value = std::string(body.substr(eq + 1));
      body = body.substr(0, eq);
    }
    const FlagDef* def = FindDef(defs, body);
    const std::string shown = "--" + std::string(body);
    if (def == nullptr) return Error("unknown option " + shown);
    if (!def->takes_value) {
      if (value && *value != "true" && *value != "false") {
        return Error(fmt::format("{} takes true or false, not \"{}\"", shown, *value));
      }
      // A switch written without "=" records "true".
      out.options.emplace_back(def->name, value.value_or("true"));
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) return Error(shown + " needs a value");
      // The next argument becomes the value whatever it looks like, so "--mode --notun" sets mode
      // to "--notun".
      value = args[++i];
    }
    out.options.emplace_back(def->name, std::move(*value));
  }
  return out;
}

std::optional<ParsedFlags> ParseFlags(Args args, std::span<const FlagDef> defs,
                                      std::string_view subcommand, std::string_view usage) {
  auto read = ReadFlags(args, defs);
  if (!read) {
    // The message is already printed here, so callers only need to return exit status 2.
    UsageError(subcommand, read.error().text(), usage);
    return std::nullopt;
  }
  return std::move(*read);
}

}  // namespace mirakon::diag
