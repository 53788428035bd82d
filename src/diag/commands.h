// Lives on the main thread of mirakon-diag.
//
// Each subcommand reads its arguments (without the program and subcommand
// names), writes to standard output and error, and returns the exit status:
// 0 success, 1 a refused input, 2 bad arguments (after printing its usage).
// Each owns its usage text, written without the program's name.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace mirakon::diag {

using Args = std::span<const std::string>;

extern const std::string_view kProfileUsage;
extern const std::string_view kConfigUsage;
extern const std::string_view kClassifyUsage;
extern const std::string_view kScrubUsage;
extern const std::string_view kReportUsage;
extern const std::string_view kLauncherUsage;
extern const std::string_view kRoutesUsage;
extern const std::string_view kStatusUsage;
extern const std::string_view kRunUsage;

int ProfileCommand(Args args);
int ConfigCommand(Args args);
int LauncherCommand(Args args);
int ClassifyCommand(Args args);
int ScrubCommand(Args args);
int ReportCommand(Args args);
int StatusCommand(Args args);
int RunCommand(Args args);
int RoutesCommand(Args args);

}  // namespace mirakon::diag
