// Thread safety: any thread.
//
// A ReportSink that records what the runner hands to the reporter, in the
// order it arrives.
#pragma once

#include <string>
#include <vector>

#include "base/mutex.h"
#include "runner/report_sink.h"

namespace mirakon::fakes {

struct RecordedReport {
  std::string type;
  std::string detail;
};

struct RecordedTunnel {
  int port = 0;
  std::string user;
  std::string pass;
};

class RecordingReportSink final : public runner::ReportSink {
 public:
  void Report(std::string type, std::string detail) override EXCLUDES(mu_);
  void Flush() override EXCLUDES(mu_);
  void SetSecrets(std::vector<std::string> secrets) override EXCLUDES(mu_);
  void SetTunnel(int port, std::string user, std::string pass) override EXCLUDES(mu_);

  std::vector<RecordedReport> Reports() const EXCLUDES(mu_);
  int Flushes() const EXCLUDES(mu_);
  // Blocks (at most 10 s in real time, then fails the test) until at least
  // `n` flushes have run. Returns false on time-out.
  bool AwaitFlushes(int n) EXCLUDES(mu_);
  std::vector<std::vector<std::string>> Secrets() const EXCLUDES(mu_);
  std::vector<RecordedTunnel> Tunnels() const EXCLUDES(mu_);

 private:
  mutable Mutex mu_;
  CondVar cv_;
  std::vector<RecordedReport> reports_ GUARDED_BY(mu_);
  int flushes_ GUARDED_BY(mu_) = 0;
  std::vector<std::vector<std::string>> secrets_ GUARDED_BY(mu_);
  std::vector<RecordedTunnel> tunnels_ GUARDED_BY(mu_);
};

}  // namespace mirakon::fakes
