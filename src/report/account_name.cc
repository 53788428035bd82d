#include "report/account_name.h"

#include <algorithm>
#include <cstdlib>

#include "base/files.h"

namespace mirakon::report {

std::vector<std::string> AccountNameSecrets(std::string_view home) {
  std::vector<std::string> out;
  if (home.empty()) return out;
  const std::string clean = files::Clean(home);
  const std::string name = clean.substr(clean.rfind('/') + 1);
  if (name.empty() || name == "." || name == "..") return out;
  // The name first: where it is long enough to be masked alone, paths keep
  // their shape ("/Users/<redacted>/Library").
  for (std::string s : {name, clean, "/Users/" + name, "/home/" + name}) {
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(std::move(s));
  }
  return out;
}

std::vector<std::string> WithAccountNameSecrets(std::vector<std::string> secrets) {
  const char* home = std::getenv("HOME");
  for (std::string& s : AccountNameSecrets(home != nullptr ? home : "")) {
    secrets.push_back(std::move(s));
  }
  return secrets;
}

}  // namespace mirakon::report
