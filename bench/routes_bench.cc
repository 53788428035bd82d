// The poller folds one /connections answer every 3 seconds; on a busy
// machine that is about a thousand open connections. Measured beside the
// floor any poller pays: parsing the same answer with the JSON library alone.
// The report is formatted on a click, over at most 500 routes.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "runner/health.h"
#include "runner/route_decode.h"
#include "runner/route_report.h"
#include "runner/routes.h"

namespace {

using mirakon::Clock;
using mirakon::MonoTime;
using mirakon::StopSignal;
using mirakon::TimePoint;
using mirakon::runner::Connection;
using mirakon::runner::RouteLog;

// Each merge a second after the last, without any real waiting.
class TickClock final : public Clock {
 public:
  TimePoint Now() override { return now_ += std::chrono::seconds(1); }
  MonoTime MonoNow() override { return MonoTime{}; }
  bool SleepUntil(MonoTime, StopSignal*) override { return false; }

 private:
  TimePoint now_ = TimePoint(std::chrono::seconds(1767225600));
};

// An answer shaped like the core's: `n` connections over 700 sites, a third
// of them direct, ids prefixed so that two answers share none.
std::string Answer(int n, const std::string& id_prefix, int host_offset) {
  std::string out = R"({"downloadTotal":190388112,"uploadTotal":22817342,"connections":[)";
  for (int i = 0; i < n; ++i) {
    const int site = (i + host_offset) % 700;
    if (i > 0) out += ',';
    out += R"({"id":")" + id_prefix + std::to_string(i) +
           R"(-7425-40de-944b-e07fc1f90ae7","metadata":{"network":"tcp","type":"tun/tun-in",)"
           R"("sourceIP":"172.19.0.1","destinationIP":"142.250.)" + std::to_string(site % 250) +
           R"(.14","sourcePort":")" + std::to_string(50000 + i) +
           R"(","destinationPort":"443","host":"www.site)" + std::to_string(site) +
           R"(.example.com","dnsMode":"normal","processPath":"/Applications/Safari.app/Contents/MacOS/Safari"},)"
           R"("upload":10240,"download":409600,"start":"2026-01-01T08:00:01.123456789+08:00","chains":[")" +
           (site % 3 == 0 ? "direct" : "proxy") +
           R"("],"rule":")" + (site % 3 == 0 ? "rule_set=geosite-cn => route(direct)" : "final") +
           R"(","rulePayload":""})";
  }
  out += R"(],"memory":23068672})";
  return out;
}

// 500 routes of sites the answers below only partly share.
void Fill(RouteLog& log) {
  std::vector<Connection> conns;
  for (int i = 0; i < 500; ++i) {
    conns.push_back(Connection{.id = "old" + std::to_string(i),
                               .host = "old" + std::to_string(i) + ".example.org",
                               .chains = {"proxy"},
                               .rule = "final"});
  }
  log.Add(conns);
}

// Two answers whose ids never meet, so every connection of each counts.
struct Answers {
  std::string a = Answer(1000, "a", 0);
  std::string b = Answer(1000, "b", 350);
};
const Answers& TheAnswers() {
  static const Answers answers;
  return answers;
}

void BM_DecodeFloorJsonOnly(benchmark::State& state) {
  const std::string& body = TheAnswers().a;
  for (auto _ : state) {
    auto j = nlohmann::json::parse(body, nullptr, false);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DecodeFloorJsonOnly)->Unit(benchmark::kMicrosecond);

void BM_DecodeConnections(benchmark::State& state) {
  const std::string& body = TheAnswers().a;
  for (auto _ : state) {
    auto reply = mirakon::runner::DecodeConnections(body);
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DecodeConnections)->Unit(benchmark::kMicrosecond);

// Add alone: 1,000 decoded connections into a log that holds 500 routes.
void BM_Add1000Into500(benchmark::State& state) {
  const auto a = mirakon::runner::DecodeConnections(TheAnswers().a)->connections;
  const auto b = mirakon::runner::DecodeConnections(TheAnswers().b)->connections;
  TickClock clock;
  RouteLog log(clock);
  Fill(log);
  bool flip = false;
  for (auto _ : state) {
    log.Add(flip ? b : a);
    flip = !flip;
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_Add1000Into500)->Unit(benchmark::kMicrosecond);

// What one poll costs after the answer has arrived: decode, then Add.
void BM_DecodeAndAdd1000Into500(benchmark::State& state) {
  TickClock clock;
  RouteLog log(clock);
  Fill(log);
  bool flip = false;
  for (auto _ : state) {
    auto reply = mirakon::runner::DecodeConnections(flip ? TheAnswers().b : TheAnswers().a);
    log.Add(reply->connections);
    flip = !flip;
  }
}
BENCHMARK(BM_DecodeAndAdd1000Into500)->Unit(benchmark::kMicrosecond);

void BM_RouteReport500(benchmark::State& state) {
  TickClock clock;
  RouteLog log(clock);
  Fill(log);
  log.Add(mirakon::runner::DecodeConnections(TheAnswers().a)->connections);
  const auto routes = log.List();
  const mirakon::runner::Health health{.core = true, .foreign = true, .cn = true,
                                       .latency_ms = 85, .at = clock.Now(), .errors = ""};
  const TimePoint now = clock.Now();
  for (auto _ : state) {
    auto text = mirakon::runner::RouteReport(routes, health, "", now);
    benchmark::DoNotOptimize(text);
  }
  state.counters["routes"] = static_cast<double>(routes.size());
}
BENCHMARK(BM_RouteReport500)->Unit(benchmark::kMicrosecond);

}  // namespace
