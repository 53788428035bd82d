#include "configgen/placeholders.h"

namespace mirakon::configgen {
namespace {

// Every placeholder begins with "__", so strings without it (most of the
// template) are skipped with one search.
constexpr std::string_view kMark = "__";

void ReplaceInString(std::string& s, const Placeholders& placeholders) {
  std::size_t pos = s.find(kMark);
  if (pos == std::string::npos) return;
  std::string out;
  std::size_t copied = 0;
  bool replaced = false;
  while (pos != std::string::npos) {
    const std::pair<std::string_view, std::string>* hit = nullptr;
    for (const auto& p : placeholders) {
      if (s.compare(pos, p.first.size(), p.first) != 0) continue;
      // Longest match, should one placeholder ever begin another.
      if (hit == nullptr || p.first.size() > hit->first.size()) hit = &p;
    }
    if (hit == nullptr) {
      pos = s.find(kMark, pos + 1);
      continue;
    }
    out.append(s, copied, pos - copied);
    out += hit->second;
    copied = pos + hit->first.size();
    replaced = true;
    pos = s.find(kMark, copied);
  }
  if (!replaced) return;
  out.append(s, copied, std::string::npos);
  s = std::move(out);
}

}  // namespace

void ReplaceAll(json::Json& node, const Placeholders& placeholders) {
  if (node.is_string()) {
    ReplaceInString(node.get_ref<std::string&>(), placeholders);
  } else if (node.is_structured()) {
    // Object iteration yields the values; keys stay untouched.
    for (json::Json& child : node) ReplaceAll(child, placeholders);
  }
}

}  // namespace mirakon::configgen
