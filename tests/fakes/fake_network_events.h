// Thread safety: any thread.
//
// A watcher of wakes and network changes that the test drives: Send
// delivers an event as the system's watcher would, on the caller's thread,
// only between Start and Stop. Start and Stop are written to a CallLog
// ("events start", "events stop"), so a test sees them in order with the
// connection's calls.
#pragma once

#include "base/mutex.h"
#include "fakes/fake_connection.h"
#include "platform/network_events.h"

namespace mirakon::fakes {

class FakeNetworkEvents final : public platform::NetworkEvents {
 public:
  explicit FakeNetworkEvents(CallLog* log) : log_(*log) {}

  void Start(Handler handler) override EXCLUDES(mu_);
  void Stop() override EXCLUDES(mu_);
  bool HasDefaultRoute() override EXCLUDES(mu_);

  // Calls the handler, with no lock held; returns false (delivering
  // nothing) outside Start and Stop.
  bool Send(platform::NetworkEvent event) EXCLUDES(mu_);
  void set_default_route(bool present) EXCLUDES(mu_);

 private:
  CallLog& log_;
  Mutex mu_;
  Handler handler_ GUARDED_BY(mu_);
  bool route_ GUARDED_BY(mu_) = true;
};

}  // namespace mirakon::fakes
