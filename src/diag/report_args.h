// Lives on the main thread of mirakon-diag.
//
// What the scrub and report subcommands share: their few options and the
// whole of standard input.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diag/commands.h"

namespace mirakon::diag {

struct ReportArgs {
  std::vector<std::string> positional;
  std::vector<std::string> secrets;  // --secret S, repeatable
  std::optional<std::string> tail;   // --tail FILE, the last one given
};

// Reads --secret and, with `allow_tail`, --tail by the rules of ParseFlags.
// On a usage error, writes it with the usage text of `subcommand` and
// returns nullopt.
std::optional<ReportArgs> ParseReportArgs(Args args, bool allow_tail, std::string_view subcommand,
                                          std::string_view usage);

// Every byte of standard input; empty when it cannot be read.
std::string ReadAllStdin();

}  // namespace mirakon::diag
