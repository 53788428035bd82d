// mirakon-diag scrub: standard input as an error report would carry it, with
// the given secrets masked.

#include <cstdio>

#include "diag/commands.h"
#include "diag/flags.h"
#include "diag/report_args.h"
#include "report/account_name.h"
#include "report/scrub.h"

namespace mirakon::diag {

const std::string_view kScrubUsage = "scrub [--secret S]... < TEXT";

int ScrubCommand(Args args) {
  auto parsed = ParseReportArgs(args, /*allow_tail=*/false, "scrub", kScrubUsage);
  if (!parsed) return 2;
  if (!parsed->positional.empty())
    return UsageError("scrub", "no positional arguments expected", kScrubUsage);
  const std::string out =
      report::Scrub(ReadAllStdin(), report::WithAccountNameSecrets(parsed->secrets));
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace mirakon::diag
