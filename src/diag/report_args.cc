#include "diag/report_args.h"

#include <span>

#include "base/files.h"
#include "diag/flags.h"

namespace mirakon::diag {

std::optional<ReportArgs> ParseReportArgs(Args args, bool allow_tail, std::string_view subcommand,
                                          std::string_view usage) {
  static constexpr FlagDef kFlags[] = {{"secret", true}, {"tail", true}};
  const std::span<const FlagDef> defs(kFlags, allow_tail ? 2 : 1);
  auto flags = ParseFlags(args, defs, subcommand, usage);
  if (!flags) return std::nullopt;
  return ReportArgs{.positional = std::move(flags->positional),
                    .secrets = flags->All("secret"),
                    .tail = flags->Last("tail")};
}

std::string ReadAllStdin() {
  // Standard input is whatever the user pipes in: no size cap and any kind
  // of file, read to its end.
  auto text = files::Read("/dev/stdin");
  return text ? std::move(*text) : std::string();
}

}  // namespace mirakon::diag
