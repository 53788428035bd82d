/*
 * Looks up a name in hosts-file text one line at a time: each line loses its "#" comment, its
 * first field is taken as the address and every later field as a name. The first name matching in
 * ASCII-insensitive comparison returns that line's address.
 */
#include "hosts_file.h"

#include <sstream>

#include "base/files.h"

namespace mirakon::fakes::standin {
namespace {

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string AddressInHosts(std::string_view text, std::string_view name) {
  if (name.empty()) return "";
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream fields(line);
    std::string address;
    // Lines that are empty or only a comment are skipped; a line holding just an address has no
    // names, so it never matches.
    if (!(fields >> address)) continue;
    for (std::string alias; fields >> alias;) {
      if (SameName(alias, name)) return address;
    }
  }
  return "";
}

std::string AddressFromHostsFile(std::string_view name, const std::string& path) {
  auto text = files::Read(path);
  return text ? AddressInHosts(*text, name) : "";
}

}  // namespace mirakon::fakes::standin
