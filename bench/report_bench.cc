// Classify runs on every line the core prints, so it is measured beside the
// least any classifier must do: one lower-casing pass and one search for a
// single word. Goal: Classify within twice that floor. Scrub runs once per
// report and per tail line, on texts of up to 4 KB.

#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "report/classify.h"
#include "report/scrub.h"

namespace {

using mirakon::report::Classify;
using mirakon::report::Scrub;

// A core log of the kind seen on a busy machine: mostly connection lines,
// about 3% warnings and errors.
std::vector<std::string> CoreLog() {
  static const std::vector<std::string> kLines = [] {
    const char* kInfo[] = {
        "+0800 2024-05-01 12:00:01 INFO [3826417234 0ms] inbound/tun[tun-in]: inbound packet connection from 172.19.0.1:52344",
        "+0800 2024-05-01 12:00:01 INFO [3826417234 0ms] inbound/tun[tun-in]: inbound connection to 142.250.72.14:443",
        "+0800 2024-05-01 12:00:01 INFO [3826417234 1ms] outbound/vless[proxy]: outbound connection to www.google.com:443",
        "+0800 2024-05-01 12:00:02 INFO [1938476120 0ms] outbound/direct[direct]: outbound connection to 220.181.38.148:443",
        "+0800 2024-05-01 12:00:02 DEBUG [1938476120 0ms] router: match[3] rule_set=[geosite-cn] => route(direct)",
        "+0800 2024-05-01 12:00:03 INFO [2719384756 4ms] dns: exchanged www.baidu.com IN A 110.242.68.66",
        "+0800 2024-05-01 12:00:03 DEBUG [2719384756 0ms] dns: cached github.com NOERROR 23",
    };
    const char* kBad[] = {
        "+0800 2024-05-01 12:00:04 ERROR [1029384756 5.01s] outbound/vless[proxy]: dial tcp 203.0.113.7:443: i/o timeout",
        "+0800 2024-05-01 12:00:05 WARN [0 0ms] router: rule-set geoip-cn: update: http 502",
        "+0800 2024-05-01 12:00:06 ERROR [1111111111 0ms] dns: exchange failed for api.example.com. IN AAAA: context deadline exceeded",
        "+0800 2024-05-01 12:00:07 ERROR [2222222222 0ms] inbound/tun[tun-in]: process DNS packet: unexpected EOF",
    };
    std::mt19937 rng(42);
    std::vector<std::string> lines;
    for (int i = 0; i < 100000; ++i) {
      lines.emplace_back(rng() % 100 < 3 ? kBad[rng() % std::size(kBad)] : kInfo[rng() % std::size(kInfo)]);
    }
    return lines;
  }();
  return kLines;
}

void BM_ClassifyCoreLog(benchmark::State& state) {
  const auto lines = CoreLog();
  std::size_t bytes = 0;
  for (const auto& l : lines) bytes += l.size();
  for (auto _ : state) {
    int reported = 0;
    for (const auto& l : lines) reported += !Classify(l).empty();
    benchmark::DoNotOptimize(reported);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ClassifyCoreLog)->Unit(benchmark::kMillisecond);

// The floor: lower-case each line once (into a reused buffer, as Classify
// does) and search it for one word.
void BM_FloorLowerAndOneSearch(benchmark::State& state) {
  const auto lines = CoreLog();
  std::size_t bytes = 0;
  for (const auto& l : lines) bytes += l.size();
  std::string lower;
  for (auto _ : state) {
    int hits = 0;
    for (const auto& l : lines) {
      lower.resize(l.size());
      for (std::size_t i = 0; i < l.size(); ++i) {
        const char c = l[i];
        lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
      }
      hits += lower.find("error") != std::string::npos;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_FloorLowerAndOneSearch)->Unit(benchmark::kMillisecond);

// 4 KB report details: an error line with addresses, hosts, a UUID, a key
// and secrets, repeated to size; and plain text with nothing to mask.
std::string Text4K(bool busy) {
  const std::string busy_line =
      "ERROR outbound/vless[proxy]: dial tcp 203.0.113.7:443 uuid=0b7c1f5e-3a52-4d26-9c7f-2d1e5a9b8c41 "
      "pbk=AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA lookup api.example.com from fe80::1:2:3 "
      "password=Sup3rSecretPass at 12:34:56\n";
  const std::string plain_line = "the core stopped after the connection was closed by the remote side\n";
  std::string out;
  while (out.size() < 4096) out += busy ? busy_line : plain_line;
  out.resize(4096);
  return out;
}

void BM_Scrub4K(benchmark::State& state) {
  const std::string text = Text4K(state.range(0) != 0);
  const std::vector<std::string> secrets = {"0b7c1f5e-3a52-4d26-9c7f-2d1e5a9b8c41",
                                            "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA",
                                            "6ba85179e30d4fc2", "Sup3rSecretPass", "c2VjcmV0Y2xhc2g"};
  for (auto _ : state) benchmark::DoNotOptimize(Scrub(text, secrets));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_Scrub4K)->Arg(0)->Arg(1)->ArgName("busy")->Unit(benchmark::kMicrosecond);

}  // namespace
