// mirakon-diag profile: the profile.json the app would store for a link or
// JSON text, or the parser's error. Nothing is stored.

#include <cstdio>
#include <iostream>

#include "base/files.h"
#include "configgen/profile.h"
#include "diag/commands.h"
#include "diag/flags.h"

namespace mirakon::diag {

const std::string_view kProfileUsage = "profile TEXT_OR_FILE";

int ProfileCommand(Args args) {
  auto flags = ParseFlags(args, {}, "profile", kProfileUsage);
  if (!flags) return 2;
  if (flags->positional.size() != 1) {
    return UsageError("profile", "one TEXT_OR_FILE required", kProfileUsage);
  }
  auto profile = configgen::ParseAny(files::ContentOrText(flags->positional[0]));
  if (!profile) {
    std::cerr << profile.error().text() << "\n";
    return 1;
  }
  std::cout << profile->ToJson() << "\n";
  return 0;
}

}  // namespace mirakon::diag
