#include "runner/bypass.h"

#include <unordered_set>

#include "base/files.h"
#include "base/utf8.h"

namespace mirakon::runner {

const std::string_view kDefaultBypassText =
    "# SorellVPN：不走 VPN 的程序（每行一个程序名，保存后几秒内自动重新连接生效）\n"
    "# 例：直播伴侣.exe\u3000（Windows 写 .exe 文件名；Mac 写程序名，如 WeChat）\n"
    "# 大小写要和程序名完全一样。\n"
    "# 以 # 开头的行是说明，不生效。\n";

void EnsureBypassFile(const std::string& path) {
  if (files::Exists(path)) return;
  // A list that cannot be written means no program bypasses the VPN.
  (void)files::Write(path, kDefaultBypassText);
}

std::vector<std::string> ParseBypassText(std::string_view text) {
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line;
    for (char c : text.substr(start, end - start)) {
      if (c != '\r') line.push_back(c);  // CR anywhere is dropped
    }
    start = end + 1;
    std::string_view piece = line;
    if (piece.starts_with("\xEF\xBB\xBF")) piece.remove_prefix(3);
    piece = utf8::TrimSpace(piece);
    if (piece.empty() || piece.front() == '#') continue;
    // A hash set keeps this linear: the watcher reads the list every second
    // while the user edits it, and a scan of the names so far made long
    // lists quadratic.
    if (!seen.emplace(piece).second) continue;
    names.emplace_back(piece);
  }
  return names;
}

std::vector<std::string> LoadBypassFile(const std::string& path) {
  // A FIFO or a link to a device there would stall or exhaust the reader;
  // such a list counts as unreadable, so no program bypasses the VPN.
  auto text = files::Read(path, files::kDataFile);
  if (!text) return {};
  return ParseBypassText(*text);
}

}  // namespace mirakon::runner
