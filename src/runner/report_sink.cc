/*
 * Adapts a report::Reporter to the ReportSink interface. ReportSinkFor wraps the reporter by
 * reference in a shared ReporterSink, whose four overrides forward each call unchanged and move
 * their string arguments on.
 */
#include "runner/report_sink.h"

#include "report/reporter.h"

namespace mirakon::runner {
namespace {

class ReporterSink final : public ReportSink {
 public:
  explicit ReporterSink(report::Reporter& reporter) : reporter_(reporter) {}

  void Report(std::string type, std::string detail) override {
    reporter_.Report(std::move(type), std::move(detail));
  }
  void Flush() override { reporter_.Flush(); }
  void SetSecrets(std::vector<std::string> secrets) override {
    reporter_.SetSecrets(std::move(secrets));
  }
  void SetTunnel(int port, std::string user, std::string pass) override {
    reporter_.SetTunnel(port, std::move(user), std::move(pass));
  }

 private:
  // Held by reference, so the sink neither owns nor copies the reporter.
  report::Reporter& reporter_;
};

}  // namespace

std::shared_ptr<ReportSink> ReportSinkFor(report::Reporter& reporter) {
  return std::make_shared<ReporterSink>(reporter);
}

}  // namespace mirakon::runner
