// The macOS watcher: the workspace's wake notification and the
// configuration store's global IPv4/IPv6 state, whose change is the change
// of the primary network (and so of the default route). Needs Apple's SDK:
// built on Apple only, behind the same interface as the Linux watcher.

#import <AppKit/AppKit.h>
#include <SystemConfiguration/SystemConfiguration.h>

#include <atomic>
#include <thread>
#include <utility>

#include "platform/network_events_host.h"

namespace mirakon::platform {
namespace {

CFStringRef const kGlobalIPv4 = CFSTR("State:/Network/Global/IPv4");
CFStringRef const kGlobalIPv6 = CFSTR("State:/Network/Global/IPv6");

class MacNetworkEvents final : public NetworkEvents {
 public:
  explicit MacNetworkEvents(NetworkEventsLog log) : log_(std::move(log)) {}
  ~MacNetworkEvents() override { Stop(); }

  void Start(Handler handler) override {
    handler_ = std::move(handler);
    // Wake notifications arrive on a queue of their own, never the UI
    // thread's.
    queue_ = [[NSOperationQueue alloc] init];
    queue_.maxConcurrentOperationCount = 1;
    Handler* h = &handler_;
    observer_ = [[[NSWorkspace sharedWorkspace] notificationCenter]
        addObserverForName:NSWorkspaceDidWakeNotification
                    object:nil
                     queue:queue_
                usingBlock:^(NSNotification*) {
                  (*h)(NetworkEvent::kWoke);
                }];
    thread_ = std::thread([this] { Run(); });
  }

  void Stop() override {
    if (observer_ != nil) {
      [[[NSWorkspace sharedWorkspace] notificationCenter] removeObserver:observer_];
      [queue_ waitUntilAllOperationsAreFinished];
      observer_ = nil;
      queue_ = nil;
    }
    stopping_.store(true);
    if (thread_.joinable()) thread_.join();
  }

  bool HasDefaultRoute() override {
    SCDynamicStoreRef store = SCDynamicStoreCreate(nullptr, CFSTR("mirakon-vpn"), nullptr, nullptr);
    if (store == nullptr) return false;
    bool found = false;
    for (CFStringRef key : {kGlobalIPv4, kGlobalIPv6}) {
      CFPropertyListRef value = SCDynamicStoreCopyValue(store, key);
      if (value == nullptr) continue;
      if (CFGetTypeID(value) == CFDictionaryGetTypeID() &&
          CFDictionaryContainsKey(static_cast<CFDictionaryRef>(value), CFSTR("PrimaryInterface"))) {
        found = true;
      }
      CFRelease(value);
    }
    CFRelease(store);
    return found;
  }

 private:
  static void OnStoreChange(SCDynamicStoreRef, CFArrayRef, void* info) {
    (*static_cast<Handler*>(info))(NetworkEvent::kDefaultRouteChanged);
  }

  void Run() {
    SCDynamicStoreContext context = {0, &handler_, nullptr, nullptr, nullptr};
    SCDynamicStoreRef store =
        SCDynamicStoreCreate(nullptr, CFSTR("mirakon-vpn"), OnStoreChange, &context);
    if (store == nullptr) {
      log_("network events: no configuration store");
      return;
    }
    const void* keys[] = {kGlobalIPv4, kGlobalIPv6};
    CFArrayRef watched = CFArrayCreate(nullptr, keys, 2, &kCFTypeArrayCallBacks);
    CFRunLoopSourceRef source = nullptr;
    if (SCDynamicStoreSetNotificationKeys(store, watched, nullptr)) {
      source = SCDynamicStoreCreateRunLoopSource(nullptr, store, 0);
    }
    CFRelease(watched);
    if (source == nullptr) {
      log_("network events: no network notifications");
      CFRelease(store);
      return;
    }
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    // Short turns, so Stop is seen without reaching into this run loop.
    while (!stopping_.load()) CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.25, false);
    CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    CFRelease(source);
    CFRelease(store);
  }

  const NetworkEventsLog log_;
  Handler handler_;
  NSOperationQueue* queue_ = nil;
  id observer_ = nil;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<NetworkEvents> NewMacNetworkEvents(NetworkEventsLog log) {
  return std::make_unique<MacNetworkEvents>(std::move(log));
}

}  // namespace mirakon::platform
