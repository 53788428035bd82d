// Thread safety: pure functions; any thread.
//
// The two options of the program, read by the rules users of command-line
// tools in this family expect: one or two dashes, "=value" or the next
// argument, -h/-help for the listing, exit status 2 on a mistake.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace mirakon::app {

struct CommandLine {
  std::string import;  // -import: link, JSON text or file name
  bool connect = false;
};

struct ParseOutcome {
  std::optional<CommandLine> options;  // set when the program should go on
  int exit_status = 0;                 // otherwise: 0 for help, 2 for a mistake
  std::string stderr_text;             // what to print on standard error
};

// `args` holds argv[0] first. Parsing stops at the first non-option or after
// "--"; what follows is ignored.
ParseOutcome ParseCommandLine(const std::vector<std::string>& args);

// "Usage of <program>:" and one entry per option.
std::string UsageText(const std::string& program);

}  // namespace mirakon::app
