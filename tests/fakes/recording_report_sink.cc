/*
 * Stores every report, flush, secret list and tunnel setting the runner hands over, each in
 * arrival order, and lets a test wait for flushes. Report and Flush notify cv_ so AwaitFlushes can
 * wake. Each SetSecrets call adds one entry rather than replacing the last, so a test sees every
 * list that was sent.
 */
#include "fakes/recording_report_sink.h"

#include <chrono>

#include <gtest/gtest.h>

namespace mirakon::fakes {

void RecordingReportSink::Report(std::string type, std::string detail) {
  MutexLock lock(mu_);
  reports_.push_back({std::move(type), std::move(detail)});
  cv_.NotifyAll();
}

void RecordingReportSink::Flush() {
  MutexLock lock(mu_);
  ++flushes_;
  cv_.NotifyAll();
}

void RecordingReportSink::SetSecrets(std::vector<std::string> secrets) {
  MutexLock lock(mu_);
  secrets_.push_back(std::move(secrets));
}

void RecordingReportSink::SetTunnel(int port, std::string user, std::string pass) {
  MutexLock lock(mu_);
  tunnels_.push_back({port, std::move(user), std::move(pass)});
}

std::vector<RecordedReport> RecordingReportSink::Reports() const {
  MutexLock lock(mu_);
  return reports_;
}

int RecordingReportSink::Flushes() const {
  MutexLock lock(mu_);
  return flushes_;
}

bool RecordingReportSink::AwaitFlushes(int n) {
  // The deadline is fixed once, so unrelated wake-ups, such as one from Report, do not extend the
  // 10 s.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  MutexLock lock(mu_);
  while (flushes_ < n) {
    if (!cv_.WaitUntil(mu_, deadline)) {
      ADD_FAILURE() << "timed out waiting for " << n << " flushes; " << flushes_ << " seen";
      return false;
    }
  }
  return true;
}

std::vector<std::vector<std::string>> RecordingReportSink::Secrets() const {
  MutexLock lock(mu_);
  return secrets_;
}

std::vector<RecordedTunnel> RecordingReportSink::Tunnels() const {
  MutexLock lock(mu_);
  return tunnels_;
}

}  // namespace mirakon::fakes
