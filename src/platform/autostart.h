// Thread safety: an Autostart keeps no state beyond its options; any thread
// may call it, and concurrent Enable/Disable calls leave either the whole
// entry or none. The entry texts are pure functions.
//
// Starting the program when the user logs in: a file that the desktop's
// session reads at login and that starts the program with -connect. On Linux
// an XDG autostart entry ($XDG_CONFIG_HOME/autostart, else
// ~/.config/autostart); on macOS a user LaunchAgent (~/Library/LaunchAgents).
// Whether start at login is on is whether that file exists; nothing else
// remembers it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace mirakon::platform {

// The option the entry passes to the program.
inline constexpr std::string_view kAutostartArgument = "-connect";

struct AutostartOptions {
  // The program started at login. REQUIRES for Enable: an absolute path of
  // valid UTF-8 without control characters.
  std::string program;
  // The entry's name as the desktop's session settings list it (Linux).
  std::string name;
  // Reverse-domain identifier: the entry's file name without its extension,
  // and the LaunchAgent's label.
  std::string id;
  // The user's home folder; must be absolute to be used.
  std::string home;
  // $XDG_CONFIG_HOME (Linux); empty when unset. A relative value is invalid
  // by the base-directory rules and is ignored like an unset one.
  std::string xdg_config_home;
};

class Autostart {
 public:
  virtual ~Autostart() = default;

  // The entry's file; empty when no home folder is known.
  virtual const std::string& EntryPath() const = 0;

  // Writes the entry, replacing any earlier one in one step (a reader sees
  // the old file or the new one), and creates its folder (0700) when
  // missing. The file is 0600. Fails with the reason: no home folder, a
  // program path that cannot be written into the entry, or the file
  // system's error naming the path.
  virtual Status Enable() = 0;

  // Removes the entry; success when there is none. Fails with
  // "remove PATH: reason".
  virtual Status Disable() = 0;

  // Whether the entry's file exists (any kind of entry, a link not
  // followed).
  virtual bool IsEnabled() const = 0;
};

// The XDG autostart entry that starts `program` with -connect, the program
// path quoted by the Desktop Entry rules. Fails when the path is not
// absolute, not valid UTF-8 or holds a control character.
Result<std::string> DesktopEntryText(std::string_view program, std::string_view name);

// The LaunchAgent property list: label `id`, the program and -connect, run
// at load, in graphical login sessions only. Fails as DesktopEntryText does.
Result<std::string> LaunchAgentText(std::string_view program, std::string_view id);

std::unique_ptr<Autostart> NewLinuxAutostart(AutostartOptions options);
std::unique_ptr<Autostart> NewMacAutostart(AutostartOptions options);

// The variant for the system this program was built for (host.cc).
std::unique_ptr<Autostart> NewHostAutostart(AutostartOptions options);

}  // namespace mirakon::platform
