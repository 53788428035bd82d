// The XDG autostart entry: a desktop entry in the user's autostart folder,
// which the session starts at login.

#include <string>
#include <utility>

#include "base/files.h"
#include "platform/autostart.h"
#include "platform/autostart_internal.h"

namespace mirakon::platform {
namespace {

constexpr std::string_view kEntryExtension = ".desktop";

// A value of type string: backslash, line ends and tabs escaped, and a
// leading space kept by \s (a reader strips the space after "=").
std::string EscapeValue(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case ' ': out += i == 0 ? "\\s" : " "; break;
      default: out += c;
    }
  }
  return out;
}

// One argument of Exec, always quoted. Inside the quotes ", `, $ and \ take
// a backslash; the value's own escaping then doubles every backslash, so a
// literal backslash is written as four and a dollar sign as \\$. A percent
// sign would start a field code and is doubled.
std::string QuoteExecArgument(std::string_view arg) {
  std::string out = "\"";
  for (char c : arg) {
    switch (c) {
      case '"':
      case '`':
      case '$':
        out += "\\\\";
        out += c;
        break;
      case '\\': out += "\\\\\\\\"; break;
      case '%': out += "%%"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

std::string AutostartFolder(const AutostartOptions& o) {
  if (!o.xdg_config_home.empty() && o.xdg_config_home.front() == '/') {
    return files::Join(o.xdg_config_home, "autostart");
  }
  if (!o.home.empty() && o.home.front() == '/') return files::Join(o.home, ".config", "autostart");
  return "";
}

}  // namespace

Result<std::string> DesktopEntryText(std::string_view program, std::string_view name) {
  Status checked = CheckEntryProgram(program);
  if (!checked) return checked.error();
  std::string text = "[Desktop Entry]\nType=Application\nName=";
  text += EscapeValue(name);
  text += "\nExec=";
  text += QuoteExecArgument(program);
  text += ' ';
  text += kAutostartArgument;
  // The name the package installs the program's icon under in the icon
  // theme, so session settings show the entry with it.
  text += "\nIcon=mirakon-vpn\nTerminal=false\n";
  return text;
}

std::unique_ptr<Autostart> NewLinuxAutostart(AutostartOptions options) {
  std::string folder = AutostartFolder(options);
  std::string path =
      folder.empty() ? "" : files::Join(folder, options.id + std::string(kEntryExtension));
  return NewFileAutostart(std::move(path),
                          [program = std::move(options.program), name = std::move(options.name)] {
                            return DesktopEntryText(program, name);
                          });
}

}  // namespace mirakon::platform
