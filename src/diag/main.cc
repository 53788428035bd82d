// mirakon-diag: shows what the app would do with a profile, a configuration,
// a report or a launch, without touching the stored files; `run` alone
// connects for real and writes to the data folder.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "diag/commands.h"

namespace {

struct Subcommand {
  const char* name;
  std::string_view usage;
  int (*run)(mirakon::diag::Args);
};

const Subcommand kSubcommands[] = {
    {"profile", mirakon::diag::kProfileUsage, mirakon::diag::ProfileCommand},
    {"config", mirakon::diag::kConfigUsage, mirakon::diag::ConfigCommand},
    {"launcher", mirakon::diag::kLauncherUsage, mirakon::diag::LauncherCommand},
    {"classify", mirakon::diag::kClassifyUsage, mirakon::diag::ClassifyCommand},
    {"scrub", mirakon::diag::kScrubUsage, mirakon::diag::ScrubCommand},
    {"report", mirakon::diag::kReportUsage, mirakon::diag::ReportCommand},
    {"routes", mirakon::diag::kRoutesUsage, mirakon::diag::RoutesCommand},
    {"status", mirakon::diag::kStatusUsage, mirakon::diag::StatusCommand},
    {"run", mirakon::diag::kRunUsage, mirakon::diag::RunCommand},
};

int Usage() {
  std::fputs("usage: mirakon-diag SUBCOMMAND [ARGS]\n", stderr);
  for (const auto& s : kSubcommands) {
    std::fprintf(stderr, "  mirakon-diag %.*s\n", static_cast<int>(s.usage.size()), s.usage.data());
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string name = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  for (const auto& s : kSubcommands) {
    if (name == s.name) return s.run(args);
  }
  std::fprintf(stderr, "mirakon-diag: unknown subcommand %s\n", name.c_str());
  return Usage();
}
