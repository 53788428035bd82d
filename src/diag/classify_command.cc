// mirakon-diag classify: the report type of each core log line on standard
// input, or "-" for a line that would not be reported.

#include <cstdio>
#include <iostream>
#include <string>

#include "diag/commands.h"
#include "diag/flags.h"
#include "report/classify.h"

namespace mirakon::diag {

const std::string_view kClassifyUsage = "classify < LOG";

int ClassifyCommand(Args args) {
  auto flags = ParseFlags(args, {}, "classify", kClassifyUsage);
  if (!flags) return 2;
  if (!flags->positional.empty())
    return UsageError("classify", "no arguments expected", kClassifyUsage);
  std::string line;
  while (std::getline(std::cin, line)) {
    const std::string_view type = report::Classify(line);
    std::cout << (type.empty() ? std::string_view("-") : type) << '\n';
  }
  return 0;
}

}  // namespace mirakon::diag
