// The Linux desktop commands: the system's name from os-release, the open
// forms through the desktop's default handler, and the alert and the
// clipboard through the toolkit the tray runs on.

#include <utility>

#include "base/files.h"
#include "platform/desktop.h"
#include "platform/desktop_text.h"
#include "platform/host.h"
#include "platform/opener.h"

namespace mirakon::platform {
namespace {

// Where os-release lives: /etc first, the vendor's copy as the fallback.
const std::vector<std::string>& SystemOsReleasePaths() {
  static const std::vector<std::string> kPaths = {"/etc/os-release", "/usr/lib/os-release"};
  return kPaths;
}

class LinuxDesktop final : public Desktop {
 public:
  explicit LinuxDesktop(LinuxDesktopOptions options) : options_(std::move(options)) {}

  std::string OsVersion() override {
    const auto& paths =
        options_.os_release_paths.empty() ? SystemOsReleasePaths() : options_.os_release_paths;
    for (const std::string& path : paths) {
      auto text = files::Read(path);
      if (!text) continue;
      return LinuxOsVersionText(ParseOsRelease(*text), ArchWord());
    }
    return "Linux";
  }

  void Alert(const std::string& title, const std::string& message) override {
    if (options_.toolkit) options_.toolkit->Alert(title, message);
  }

  Result<std::string> ClipboardText() override {
    if (!options_.toolkit) return Error("no clipboard on this desktop");
    return options_.toolkit->ClipboardText();
  }

  void Open(const std::string& path, OpenForm) override {
    // The default handler of a text file is the user's text editor, so the
    // editor forms need nothing of their own; a folder opens in the file
    // manager.
    opener_.Start("xdg-open", {path}, options_.search_path);
  }

 private:
  const LinuxDesktopOptions options_;
  Opener opener_;
};

}  // namespace

std::unique_ptr<Desktop> NewLinuxDesktop(LinuxDesktopOptions options) {
  return std::make_unique<LinuxDesktop>(std::move(options));
}

}  // namespace mirakon::platform
