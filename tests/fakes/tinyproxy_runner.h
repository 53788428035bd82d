// Thread safety: one owner thread.
//
// Runs the real tinyproxy (installed by scripts/setup) as an HTTP proxy on a
// free loopback port with Basic proxy authorization, configured from a
// private temporary folder. The proxy process and the folder go away in
// Stop or the destructor, also when the test failed.
#pragma once

#include <sys/types.h>

#include <string>

#include "base/result.h"

namespace mirakon::fakes {

class TinyproxyRunner {
 public:
  TinyproxyRunner() = default;
  ~TinyproxyRunner();
  TinyproxyRunner(const TinyproxyRunner&) = delete;
  TinyproxyRunner& operator=(const TinyproxyRunner&) = delete;

  // Starts tinyproxy and returns once it accepts connections. `user` and
  // `password` must be plain words (letters and digits).
  Status Start(const std::string& user, const std::string& password);
  void Stop();

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string Address() const;
  // The proxy's own log, for failure messages.
  std::string Log() const;

 private:
  Status StartOnce(const std::string& user, const std::string& password);
  void KillProcess();

  std::string dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace mirakon::fakes
