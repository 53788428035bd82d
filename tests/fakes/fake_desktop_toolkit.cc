/*
 * Records alerts in call order and returns whatever clipboard value the test last set, which is an
 * empty string until then. One mutex covers both, so any thread may call.
 */
#include "fakes/fake_desktop_toolkit.h"

#include <utility>

namespace mirakon::fakes {

void FakeDesktopToolkit::Alert(const std::string& title, const std::string& message) {
  MutexLock lock(mu_);
  alerts_.push_back({title, message});
}

Result<std::string> FakeDesktopToolkit::ClipboardText() {
  MutexLock lock(mu_);
  return clipboard_;
}

void FakeDesktopToolkit::SetClipboard(Result<std::string> contents) {
  MutexLock lock(mu_);
  clipboard_ = std::move(contents);
}

std::vector<FakeDesktopToolkit::ShownAlert> FakeDesktopToolkit::alerts() {
  MutexLock lock(mu_);
  return alerts_;
}

}  // namespace mirakon::fakes
