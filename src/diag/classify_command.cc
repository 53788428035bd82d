// mirakon-diag classify: the report type of each core log line on standard
// input, or "-" for a line that would not be reported.

#include <cstdio>
#include <iostream>
#include <string>

#include "diag/commands.h"
#include "report/classify.h"

namespace mirakon::diag {

int ClassifyCommand(Args args) {
  if (!args.empty()) {
    std::fputs("usage: mirakon-diag classify < LOG\n", stderr);
    return 2;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    const std::string_view type = report::Classify(line);
    std::cout << (type.empty() ? std::string_view("-") : type) << '\n';
  }
  return 0;
}

}  // namespace mirakon::diag
