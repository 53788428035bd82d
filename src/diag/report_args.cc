#include "diag/report_args.h"

#include <cstdio>
#include <string_view>

namespace mirakon::diag {

std::optional<ReportArgs> ParseReportArgs(Args args, bool allow_tail) {
  ReportArgs out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    std::string_view name = a;
    std::optional<std::string> value;
    if (const std::size_t eq = a.find('='); a.starts_with("--") && eq != std::string_view::npos) {
      name = a.substr(0, eq);
      value = std::string(a.substr(eq + 1));
    }
    const bool is_secret = name == "--secret";
    const bool is_tail = allow_tail && name == "--tail";
    if (!is_secret && !is_tail) {
      if (a.starts_with("-") && a != "-") return std::nullopt;
      out.positional.emplace_back(a);
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) return std::nullopt;
      value = args[++i];
    }
    if (is_secret) {
      out.secrets.push_back(std::move(*value));
    } else {
      out.tail = std::move(*value);
    }
  }
  return out;
}

std::string ReadAllStdin() {
  std::string out;
  char buf[65536];
  for (;;) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, stdin);
    out.append(buf, n);
    if (n < sizeof buf) break;
  }
  return out;
}

}  // namespace mirakon::diag
