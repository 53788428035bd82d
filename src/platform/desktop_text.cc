/*
 * Builds and reads the desktop commands' texts without any I/O. AppleScriptLiteral escapes text
 * for AlertScript, which uses it for both the title and the message. ParseOsRelease reads
 * os-release line by line through Unquote. LinuxOsVersionText then picks a system name from the
 * result and appends the caller's architecture word.
 */
#include "platform/desktop_text.h"

#include "base/utf8.h"

namespace mirakon::platform {
namespace {

// Covers the C0 controls and DEL through the C1 range. Tab, CR and LF are escaped before this
// test, so only the other controls become U+FFFD.
bool IsControl(char32_t r) { return r < 0x20 || (r >= 0x7F && r < 0xA0); }

// os-release's default for a system that does not name itself.
constexpr std::string_view kLinux = "Linux";

// A value quoted at one end only, such as "Debian, is returned unchanged.
std::string Unquote(std::string_view v) {
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') {
    return std::string(v.substr(1, v.size() - 2));
  }
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    v = v.substr(1, v.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
      char c = v[i];
      // A backslash before any other character, or at the very end, is kept: "a\nb" gives a,
      // backslash, n, b.
      if (c == '\\' && i + 1 < v.size()) {
        char next = v[i + 1];
        if (next == '"' || next == '\\' || next == '$' || next == '`') {
          out.push_back(next);
          ++i;
          continue;
        }
      }
      out.push_back(c);
    }
    return out;
  }
  return std::string(v);
}

}  // namespace

std::string AppleScriptLiteral(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = 0;
    // Advancing by the n that Decode reports keeps i on a character boundary.
    char32_t r = utf8::Decode(text, i, &n);
    i += n;
    switch (r) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    // A NUL could not even pass through the argument list; the others the
    // script runner cannot be told in a literal.
    utf8::Append(out, IsControl(r) ? utf8::kRuneError : r);
  }
  out.push_back('"');
  return out;
}

std::string AlertScript(std::string_view title, std::string_view message) {
  return "display alert " + AppleScriptLiteral(title) + " message " + AppleScriptLiteral(message) +
         " as informational";
}

std::string MacOsVersionText(std::string_view sw_vers_output, std::string_view arch) {
  std::string out = "macOS ";
  out += utf8::TrimSpace(sw_vers_output);
  out += ' ';
  out += arch;
  return out;
}

OsRelease ParseOsRelease(std::string_view text) {
  OsRelease release;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A last line without a newline is still read, and npos empties text so the loop ends.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    line = utf8::TrimSpace(line);
    if (line.empty() || line.front() == '#') continue;
    std::size_t eq = line.find('=');
    // Only the whole line is trimmed, so "NAME = x" has the key "NAME " and is ignored.
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq);
    std::string value = Unquote(line.substr(eq + 1));
    if (key == "NAME") {
      release.name = std::move(value);
    } else if (key == "VERSION_ID") {
      release.version_id = std::move(value);
    } else if (key == "PRETTY_NAME") {
      release.pretty_name = std::move(value);
    }
  }
  return release;
}

std::string LinuxOsVersionText(const OsRelease& release, std::string_view arch) {
  std::string out;
  // NAME=Fedora Linux, VERSION_ID=40 and arm64 give "Fedora Linux 40 arm64". When PRETTY_NAME is
  // used, VERSION_ID is not appended.
  if (release.name && !release.name->empty()) {
    out = *release.name;
    if (release.version_id && !release.version_id->empty()) out += " " + *release.version_id;
  } else if (release.pretty_name && !release.pretty_name->empty()) {
    out = *release.pretty_name;
  } else {
    out = kLinux;
    if (release.version_id && !release.version_id->empty()) out += " " + *release.version_id;
  }
  out += ' ';
  out += arch;
  return out;
}

}  // namespace mirakon::platform
