// mirakon-diag classify: the report type of each core log line on standard
// input, or "-" for a line that would not be reported.

#include <unistd.h>

#include <cstdio>

#include "diag/commands.h"
#include "diag/flags.h"
#include "report/classify_stream.h"

namespace mirakon::diag {

const std::string_view kClassifyUsage = "classify < LOG";

int ClassifyCommand(Args args) {
  auto flags = ParseFlags(args, {}, "classify", kClassifyUsage);
  if (!flags) return 2;
  if (!flags->positional.empty())
    return UsageError("classify", "no arguments expected", kClassifyUsage);
  // Standard output is written below the stdio buffer: nothing may wait there.
  std::fflush(stdout);
  if (Status st = report::ClassifyStream(STDIN_FILENO, STDOUT_FILENO); !st) {
    std::fprintf(stderr, "classify: %s\n", st.error().text().c_str());
    return 1;
  }
  return 0;
}

}  // namespace mirakon::diag
