// Thread safety: any thread; implementations keep no shared state.
//
// The desktop commands the menu actions use, declared here until the
// platform's own desktop header joins the tree; the names and contracts are
// those of that header.
#pragma once

#include <string>

#include "base/result.h"

namespace mirakon::platform {

enum class OpenForm {
  kPlain,        // the desktop's default handler; a folder shows in the file browser
  kEditor,       // the system's text editor
  kApplication,  // the named text-editing application (TextEdit on macOS)
};

class Desktop {
 public:
  virtual ~Desktop() = default;
  // The system's name, version and architecture; the bare name on failure.
  virtual std::string OsVersion() = 0;
  // Returns only after the user has dismissed the alert; failures ignored.
  virtual void Alert(const std::string& title, const std::string& message) = 0;
  // The clipboard's text, unchanged; fails when it cannot be read.
  virtual Result<std::string> ClipboardText() = 0;
  // Starts opening `path` and returns at once; failures ignored.
  virtual void Open(const std::string& path, OpenForm form) = 0;
};

}  // namespace mirakon::platform
