// The macOS desktop commands, each one system command run by name.

#include <utility>

#include "platform/desktop.h"
#include "platform/desktop_text.h"
#include "platform/host.h"
#include "platform/opener.h"
#include "platform/process.h"

namespace mirakon::platform {
namespace {

// sw_vers prints a dozen bytes and pbpaste the clipboard; a clipboard larger
// than this is no link anyone meant to paste.
constexpr std::size_t kMaxVersionOutput = 4096;
constexpr std::size_t kMaxClipboard = 16 * 1024 * 1024;

class MacDesktop final : public Desktop {
 public:
  explicit MacDesktop(MacDesktopOptions options) : options_(std::move(options)) {}

  std::string OsVersion() override {
    auto run = Run("sw_vers", {"-productVersion"}, kMaxVersionOutput);
    if (!run || !run->status.success()) return "macOS";
    return MacOsVersionText(run->output, ArchWord());
  }

  void Alert(const std::string& title, const std::string& message) override {
    // The script runner returns when the alert is dismissed; what it says
    // or how it ends changes nothing.
    [[maybe_unused]] auto run = Run("osascript", {"-e", AlertScript(title, message)}, 0);
  }

  Result<std::string> ClipboardText() override {
    auto run = Run("pbpaste", {}, kMaxClipboard);
    if (!run) return run.error();
    if (!run->status.success()) return Error("pbpaste: " + run->status.Text());
    // Half a text would be a wrong one.
    if (run->truncated) return Error("pbpaste: clipboard text too large");
    return std::move(run->output);
  }

  void Open(const std::string& path, OpenForm form) override {
    switch (form) {
      case OpenForm::kPlain: opener_.Start("open", {path}, options_.search_path); break;
      case OpenForm::kEditor: opener_.Start("open", {"-e", path}, options_.search_path); break;
      case OpenForm::kApplication:
        opener_.Start("open", {"-a", "TextEdit", path}, options_.search_path);
        break;
    }
  }

 private:
  Result<CapturedRun> Run(std::string_view name, std::vector<std::string> args,
                          std::size_t max_output) {
    const std::string search =
        options_.search_path ? *options_.search_path : SearchPathFromEnvironment();
    std::optional<std::string> path = LookPath(name, search);
    if (!path) return Error(std::string(name) + ": executable file not found in search path");
    return RunCaptured(MakeCommand(*path, std::move(args)), max_output);
  }

  const MacDesktopOptions options_;
  Opener opener_;
};

}  // namespace

std::unique_ptr<Desktop> NewMacDesktop(MacDesktopOptions options) {
  return std::make_unique<MacDesktop>(std::move(options));
}

}  // namespace mirakon::platform
