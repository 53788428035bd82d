#include "report/tail.h"

#include "base/files.h"
#include "base/utf8.h"
#include "report/scrub.h"

namespace mirakon::report {
namespace {

// 8000 bytes minus the separator, so that detail, separator and lines stay
// below 8000 bytes together.
constexpr long kTailBudget = 7978;
constexpr std::string_view kSeparator = "\n--- 最近日志 ---\n";
constexpr std::size_t kTailWindow = 256 * 1024;

}  // namespace

std::string AttachTail(std::string_view detail, const std::vector<std::string>& lines,
                       const std::vector<std::string>& secrets) {
  const long budget = kTailBudget - static_cast<long>(detail.size());
  if (lines.empty() || budget <= 0) return std::string(detail);
  std::vector<std::string> kept;  // newest first
  long total = 0;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::string line = Scrub(*it, secrets);
    total += static_cast<long>(line.size()) + 1;
    if (total > budget) break;
    kept.push_back(std::move(line));
  }
  if (kept.empty()) return std::string(detail);
  std::string out(detail);
  out.append(kSeparator);
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    if (it != kept.rbegin()) out.push_back('\n');
    out.append(*it);
  }
  return out;
}

std::vector<std::string> TailFile(const std::string& path, int n) {
  std::vector<std::string> lines;
  if (n <= 0) return lines;
  // The log lies in a folder other programs of the user can write: a FIFO
  // there must not stall the reader, nor a link make it read elsewhere.
  const Result<std::string> buf = files::Read(
      path, files::ReadOptions{.no_follow = true, .regular_only = true, .last_bytes = kTailWindow});
  if (!buf) return lines;

  std::string_view rest(*buf);
  for (;;) {
    const std::size_t nl = rest.find('\n');
    std::string_view piece = rest.substr(0, nl);
    if (!utf8::TrimSpace(piece).empty()) {
      while (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
      lines.emplace_back(piece);
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  if (lines.size() > static_cast<std::size_t>(n)) {
    lines.erase(lines.begin(), lines.end() - n);
  }
  return lines;
}

}  // namespace mirakon::report
