// Thread safety: any thread. A Desktop keeps no state that its callers
// share; the openers it started are its own, under its mutex. A
// DesktopToolkit may be called from any thread and does its work on the UI
// thread.
//
// The desktop commands of the shell: the operating-system version, alerts,
// the clipboard's text and opening a path. On macOS each one runs a system
// command (osascript, sw_vers, pbpaste, open); on Linux the alert and the
// clipboard come from the desktop's toolkit (DesktopToolkit, provided by the
// tray's toolkit library) and the open forms go through the desktop's
// default handler. Commands are found by name in a search path, inherit
// this program's environment and working folder, and get no input.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace mirakon::platform {

// How a path is opened.
enum class OpenForm {
  kPlain,        // the desktop's default handler; a folder shows in the file browser
  kEditor,       // the system's text editor
  kApplication,  // the named text-editing application (TextEdit on macOS)
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // The system's name and version and the architecture this program was
  // built for ("macOS 14.5 amd64", "Debian GNU/Linux 12 arm64"). Falls back
  // to the system's bare name ("macOS", "Linux") when the version cannot be
  // learnt. Blocks until the version command ends.
  virtual std::string OsVersion() = 0;

  // Shows an informational alert: `title` in bold, `message` below, one
  // button. Returns only after the user has dismissed it. Any failure is
  // ignored: no alert, nothing reported.
  virtual void Alert(const std::string& title, const std::string& message) = 0;

  // The clipboard's text, unchanged; an empty clipboard or one without text
  // gives "". Fails when the clipboard cannot be read. Blocks until read.
  virtual Result<std::string> ClipboardText() = 0;

  // Starts opening `path` and returns at once, without waiting for the
  // command or reading its status; a failure to start is ignored. A path
  // that does not exist makes the command fail by itself, unseen.
  virtual void Open(const std::string& path, OpenForm form) = 0;
};

// What a Linux desktop needs of its toolkit. Implemented by the tray's
// toolkit library (desktop_qt.h); nothing here depends on it.
class DesktopToolkit {
 public:
  virtual ~DesktopToolkit() = default;

  // Any thread. Shows a message box on the UI thread and returns once the
  // user has dismissed it; failures are ignored.
  virtual void Alert(const std::string& title, const std::string& message) = 0;

  // Any thread. The clipboard's text as the toolkit reads it on the UI
  // thread; "" when it holds no text. Fails when no clipboard can be reached.
  virtual Result<std::string> ClipboardText() = 0;
};

struct MacDesktopOptions {
  // Where to look for the commands (colon-separated, like PATH); nullopt
  // uses PATH at the time of each call.
  std::optional<std::string> search_path;
};

struct LinuxDesktopOptions {
  // As for macOS; the opener "xdg-open" is looked up here.
  std::optional<std::string> search_path;
  // The os-release files, first readable one wins; empty uses the system's
  // ("/etc/os-release", then "/usr/lib/os-release").
  std::vector<std::string> os_release_paths;
  // The alert and the clipboard. Null: alerts are not shown and the
  // clipboard fails with "no clipboard on this desktop".
  std::shared_ptr<DesktopToolkit> toolkit;
};

std::unique_ptr<Desktop> NewMacDesktop(MacDesktopOptions options = {});
std::unique_ptr<Desktop> NewLinuxDesktop(LinuxDesktopOptions options = {});

// The variant for the system this program was built for, with the system's
// own search path and files. `toolkit` serves the Linux variant and may be
// null (for the OS version alone, or before the toolkit exists).
std::unique_ptr<Desktop> NewHostDesktop(std::shared_ptr<DesktopToolkit> toolkit = nullptr);

}  // namespace mirakon::platform
