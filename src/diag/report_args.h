// Lives on the main thread of mirakon-diag.
//
// What the scrub and report subcommands share: their few options and the
// whole of standard input.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "diag/commands.h"

namespace mirakon::diag {

struct ReportArgs {
  std::vector<std::string> positional;
  std::vector<std::string> secrets;  // --secret S, repeatable
  std::optional<std::string> tail;   // --tail FILE
};

// Accepts "--secret S", "--secret=S", and with `allow_tail` the same forms
// of --tail. nullopt on an unknown option or a missing value.
std::optional<ReportArgs> ParseReportArgs(Args args, bool allow_tail);

// Every byte of standard input.
std::string ReadAllStdin();

}  // namespace mirakon::diag
