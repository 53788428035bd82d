// Thread safety: any thread; implementations guard their own state.
//
// What the runner hands to the error reporter: failures, the secrets to
// scrub, the tunnel to send through, and the push to send queued reports
// while the tunnel works. Tests record these calls instead of reporting.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace mirakon::report {
class Reporter;
}

namespace mirakon::runner {

class ReportSink {
 public:
  virtual ~ReportSink() = default;
  // Returns at once; never fails the caller.
  virtual void Report(std::string type, std::string detail) = 0;
  // Sends queued reports; may block for the length of a few requests. The
  // runner calls it on a background task of its own.
  virtual void Flush() = 0;
  virtual void SetSecrets(std::vector<std::string> secrets) = 0;
  // `port` 0 with empty credentials forgets the tunnel.
  virtual void SetTunnel(int port, std::string user, std::string pass) = 0;
};

// Forwards to `reporter`, which must outlive every runner holding the result.
std::shared_ptr<ReportSink> ReportSinkFor(report::Reporter& reporter);

}  // namespace mirakon::runner
