// Thread safety: pure functions and values; any thread.
//
// The one command-line reader of mirakon-diag's subcommands, so every
// subcommand follows the same rules:
//   - long options only: "--name value" or "--name=value" for an option that
//     takes a value, "--name", "--name=true" or "--name=false" for a switch;
//   - options may stand before, between or after the positional arguments;
//   - "--" ends the options: everything after it is positional, and so is a
//     lone "-" and a dash followed by a digit (a negative number);
//   - an unknown option, a missing value or a switch given another value is
//     a usage error: one line saying why and the subcommand's usage text on
//     standard error, exit status 2.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "diag/commands.h"

namespace mirakon::diag {

struct FlagDef {
  const char* name;  // without the leading "--"
  bool takes_value;  // false: a switch
};

struct ParsedFlags {
  std::vector<std::string> positional;
  // Every option in command-line order with its value; a switch has "true"
  // or "false".
  std::vector<std::pair<std::string, std::string>> options;

  // The values given for `name`, in order.
  std::vector<std::string> All(std::string_view name) const;
  // The last value given for `name`, or nullopt.
  std::optional<std::string> Last(std::string_view name) const;
};

// Parses `args` by `defs` without printing anything: the parsed arguments,
// or an error whose text is the one-line reason of the usage error.
Result<ParsedFlags> ReadFlags(Args args, std::span<const FlagDef> defs);

// ReadFlags, for a subcommand. On a usage error, writes the reason and the usage
// text of `subcommand` (`usage` without the program's name, as
// "profile TEXT_OR_FILE") to standard error and returns nullopt.
std::optional<ParsedFlags> ParseFlags(Args args, std::span<const FlagDef> defs,
                                      std::string_view subcommand, std::string_view usage);

// Writes "mirakon-diag SUBCOMMAND: WHY" and the usage text to standard error;
// returns 2, the exit status of a usage error.
int UsageError(std::string_view subcommand, std::string_view why, std::string_view usage);

}  // namespace mirakon::diag
