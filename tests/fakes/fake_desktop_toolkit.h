// Thread safety: any thread.
//
// A desktop toolkit that records alerts (returning at once, as if dismissed
// straight away) and serves a clipboard the test sets.
#pragma once

#include <string>
#include <vector>

#include "base/mutex.h"
#include "base/result.h"
#include "platform/desktop.h"

namespace mirakon::fakes {

class FakeDesktopToolkit final : public platform::DesktopToolkit {
 public:
  struct ShownAlert {
    std::string title;
    std::string message;
  };

  void Alert(const std::string& title, const std::string& message) override EXCLUDES(mu_);
  Result<std::string> ClipboardText() override EXCLUDES(mu_);

  void SetClipboard(Result<std::string> contents) EXCLUDES(mu_);
  std::vector<ShownAlert> alerts() EXCLUDES(mu_);

 private:
  Mutex mu_;
  std::vector<ShownAlert> alerts_ GUARDED_BY(mu_);
  Result<std::string> clipboard_ GUARDED_BY(mu_) = std::string();
};

}  // namespace mirakon::fakes
