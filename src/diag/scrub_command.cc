// mirakon-diag scrub: standard input as an error report would carry it, with
// the given secrets masked.

#include <cstdio>

#include "diag/commands.h"
#include "diag/report_args.h"
#include "report/account_name.h"
#include "report/scrub.h"

namespace mirakon::diag {

int ScrubCommand(Args args) {
  auto parsed = ParseReportArgs(args, /*allow_tail=*/false);
  if (!parsed || !parsed->positional.empty()) {
    std::fputs("usage: mirakon-diag scrub [--secret S]... < TEXT\n", stderr);
    return 2;
  }
  const std::string out =
      report::Scrub(ReadAllStdin(), report::WithAccountNameSecrets(parsed->secrets));
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace mirakon::diag
