/*
 * Reads the arguments into a CommandLine; a mistake yields exit status 2 with the message and
 * usage text, and help yields status 0 with the usage text and no options.
 */
#include "app/command_line.h"

#include <fmt/format.h>

#include "base/quote.h"

namespace mirakon::app {
namespace {

// Only these exact spellings count; anything else is nullopt, which the caller reports as a parse
// error.
std::optional<bool> ParseBool(const std::string& s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return std::nullopt;
}

ParseOutcome Fail(const std::string& program, const std::string& message) {
  return {std::nullopt, 2, message + "\n" + UsageText(program)};
}

}  // namespace

std::string UsageText(const std::string& program) {
  return fmt::format(
      "Usage of {}:\n"
      "  -connect\n    \tconnect on start\n"
      "  -import string\n    \timport a profile (vless:// link or JSON file) and exit\n",
      program);
}

ParseOutcome ParseCommandLine(const std::vector<std::string>& args) {
  const std::string program = args.empty() ? "mirakon-vpn" : args[0];
  CommandLine cl;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& s = args[i];
    // A lone "-" or any argument without a leading dash ends option parsing, and the arguments
    // after it are ignored.
    if (s.size() < 2 || s[0] != '-') break;
    std::size_t dashes = 1;
    if (s[1] == '-') {
      if (s.size() == 2) break;  // "--" ends the options
      dashes = 2;
    }
    std::string name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Fail(program, "bad flag syntax: " + s);
    }
    bool has_value = false;
    std::string value;
    // The search starts at 1 because a leading '=' was already rejected; for example,
    // "--import=a=b" gives the name "import" and the value "a=b".
    if (std::size_t eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    if (name == "connect") {
      // A bare -connect never takes the next argument, so in "-connect false" parsing stops at
      // "false".
      if (!has_value) {
        cl.connect = true;
        continue;
      }
      auto b = ParseBool(value);
      if (!b) {
        return Fail(program,
                    fmt::format("invalid boolean value {} for -{}: parse error", GoQuote(value), name));
      }
      cl.connect = *b;
    } else if (name == "import") {
      if (!has_value) {
        // Without "=value", the next argument is taken whole, even if it starts with a dash.
        if (i + 1 >= args.size()) return Fail(program, "flag needs an argument: -" + name);
        value = args[++i];
      }
      cl.import = value;
    } else if (name == "h" || name == "help") {
      return {std::nullopt, 0, UsageText(program)};
    } else {
      return Fail(program, "flag provided but not defined: -" + name);
    }
  }
  return {cl, 0, ""};
}

}  // namespace mirakon::app
