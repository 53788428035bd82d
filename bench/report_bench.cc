// Classify runs on every line the core prints, so it is measured beside the
// least any classifier must do: one lower-casing pass and one search for a
// single word. Goal: Classify within twice that floor. Scrub runs once per
// report and per tail line, on texts of up to 4 KB.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "report/classify.h"
#include "report/classify_stream.h"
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

// `mirakon-diag classify` reads a whole log and writes an answer per line.
// Beside it, what `grep -c` must do at the least: read the same bytes in
// the same blocks and search each block once for the line ends and once for
// one word. The goal is on the whole process beside grep itself (at most
// twice its time, bench/budget); this pair shows where a change moves it.
class LogFile {
 public:
  LogFile() : f_(std::tmpfile()) {
    std::string text;
    for (const auto& l : CoreLog()) {
      text += l;
      text += '\n';
    }
    // About 32 MB: the size of a day's log on a busy machine.
    while (bytes_ < (32u << 20)) {
      if (std::fwrite(text.data(), 1, text.size(), f_) != text.size()) std::abort();
      bytes_ += text.size();
    }
    std::fflush(f_);
  }
  ~LogFile() { std::fclose(f_); }
  int Rewound() const {
    ::lseek(::fileno(f_), 0, SEEK_SET);
    return ::fileno(f_);
  }
  std::size_t bytes() const { return bytes_; }

 private:
  std::FILE* f_;
  std::size_t bytes_ = 0;
};

const LogFile& Log() {
  static const LogFile* log = new LogFile();
  return *log;
}

void BM_ClassifyStream(benchmark::State& state) {
  const LogFile& log = Log();
  const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  for (auto _ : state) {
    if (!mirakon::report::ClassifyStream(log.Rewound(), out)) state.SkipWithError("failed");
  }
  ::close(out);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(log.bytes()));
}
BENCHMARK(BM_ClassifyStream)->Unit(benchmark::kMillisecond);

void BM_FloorReadAndCountLines(benchmark::State& state) {
  const LogFile& log = Log();
  std::vector<char> block(1 << 20);
  for (auto _ : state) {
    const int fd = log.Rewound();
    std::size_t lines = 0;
    std::size_t hits = 0;
    for (ssize_t n; (n = ::read(fd, block.data(), block.size())) > 0;) {
      const std::string_view b(block.data(), static_cast<std::size_t>(n));
      const char* const end = b.data() + b.size();
      for (const char* p = b.data();
           (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))));
           ++p) {
        ++lines;
      }
      for (std::size_t at = b.find("ERROR"); at != std::string_view::npos; at = b.find("ERROR", at + 1)) {
        ++hits;
      }
    }
    benchmark::DoNotOptimize(lines);
    benchmark::DoNotOptimize(hits);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(log.bytes()));
}
BENCHMARK(BM_FloorReadAndCountLines)->Unit(benchmark::kMillisecond);

}  // namespace
