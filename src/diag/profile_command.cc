#include <cstdio>
#include <iostream>

#include "base/files.h"
#include "configgen/profile.h"
#include "diag/commands.h"

namespace mirakon::diag {

int ProfileCommand(Args args) {
  if (args.size() != 1) {
    std::fputs("usage: mirakon-diag profile TEXT_OR_FILE\n", stderr);
    return 2;
  }
  auto profile = configgen::ParseAny(files::ContentOrText(args[0]));
  if (!profile) {
    std::cerr << profile.error().text() << "\n";
    return 1;
  }
  std::cout << profile->ToJson() << "\n";
  return 0;
}

}  // namespace mirakon::diag
