// The user LaunchAgent: a property list in ~/Library/LaunchAgents that
// launchd loads at login and, being RunAtLoad, runs once then.

#include <string>
#include <utility>

#include "base/files.h"
#include "platform/autostart.h"
#include "platform/autostart_internal.h"

namespace mirakon::platform {
namespace {

// Text content of an XML element. Quotes need no escaping outside
// attributes.
std::string XmlText(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

Result<std::string> LaunchAgentText(std::string_view program, std::string_view id) {
  Status checked = CheckEntryProgram(program);
  if (!checked) return checked.error();
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "  <key>Label</key>\n"
      "  <string>";
  text += XmlText(id);
  text +=
      "</string>\n"
      "  <key>ProgramArguments</key>\n"
      "  <array>\n"
      "    <string>";
  text += XmlText(program);
  text += "</string>\n    <string>";
  text += kAutostartArgument;
  text +=
      "</string>\n"
      "  </array>\n"
      "  <key>RunAtLoad</key>\n"
      "  <true/>\n"
      // A menu-bar app needs the graphical session; a login over ssh must
      // not start it.
      "  <key>LimitLoadToSessionType</key>\n"
      "  <string>Aqua</string>\n"
      "  <key>ProcessType</key>\n"
      "  <string>Interactive</string>\n"
      "</dict>\n"
      "</plist>\n";
  return text;
}

std::unique_ptr<Autostart> NewMacAutostart(AutostartOptions options) {
  std::string path;
  if (!options.home.empty() && options.home.front() == '/') {
    path = files::Join(options.home, "Library", "LaunchAgents", options.id + ".plist");
  }
  return NewFileAutostart(std::move(path),
                          [program = std::move(options.program), id = std::move(options.id)] {
                            return LaunchAgentText(program, id);
                          });
}

}  // namespace mirakon::platform
