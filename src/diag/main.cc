// mirakon-diag: shows what the app would do with a profile, a configuration,
// a report or a launch, without touching the stored files; `run` alone
// connects for real and writes to the data folder.

#include <cstdio>
#include <string>
#include <vector>

#include "diag/commands.h"

namespace {

struct Subcommand {
  const char* name;
  const char* usage;
  int (*run)(mirakon::diag::Args);
};

constexpr Subcommand kSubcommands[] = {
    {"profile", "profile TEXT_OR_FILE", mirakon::diag::ProfileCommand},
    {"config", "config [--platform P] [--mode M] [--bypass NAME]... [OPTIONS] TEXT_OR_FILE",
     mirakon::diag::ConfigCommand},
    {"launcher", "launcher [--as-root] [--platform darwin|linux] -- PROGRAM ARG...",
     mirakon::diag::LauncherCommand},
    {"classify", "classify < LOG", mirakon::diag::ClassifyCommand},
    {"scrub", "scrub [--secret S]... < TEXT", mirakon::diag::ScrubCommand},
    {"report", "report TYPE [--secret S]... [--tail FILE] < DETAIL", mirakon::diag::ReportCommand},
    {"status", "status STATE TEXT [--mode M] [--health JSON]", mirakon::diag::StatusCommand},
    {"run", "run [--seconds N] [--core PATH] [--probe-urls CORE,FOREIGN,CN1,CN2]",
     mirakon::diag::RunCommand},
    {"routes", "routes [--health JSON] FILE...", mirakon::diag::RoutesCommand},
};

int Usage() {
  std::fputs("usage: mirakon-diag SUBCOMMAND [ARGS]\n", stderr);
  for (const auto& s : kSubcommands) std::fprintf(stderr, "  mirakon-diag %s\n", s.usage);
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
