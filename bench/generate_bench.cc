// Generate against its floor: decoding and re-encoding the built-in template
// with the same JSON library. Generate should stay within 1.5x of the floor;
// the validation, substitution and edits are meant to be small beside it.

#include <benchmark/benchmark.h>

#include "base/json.h"
#include "configgen/generate.h"
#include "configgen/template.h"
#include "configgen/config_fixtures.h"

namespace {

using mirakon::configgen::Options;
using mirakon::configgen::Profile;
using mirakon::configgen::fakes::MacOptions;
using mirakon::configgen::fakes::MacProfile;

void BM_TemplateFloor(benchmark::State& state) {
  for (auto _ : state) {
    auto doc = mirakon::json::Parse(mirakon::configgen::ConfigTemplate());
    std::string out = mirakon::json::Dump(*doc, 2);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_TemplateFloor);

void RunGenerate(benchmark::State& state, const Options& options) {
  for (auto _ : state) {
    const Profile p = MacProfile();
    auto out = mirakon::configgen::Generate(p, options);
    if (!out) {
      state.SkipWithError(out.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(out->config);
  }
}

void BM_GenerateMacosSmart(benchmark::State& state) { RunGenerate(state, MacOptions()); }
BENCHMARK(BM_GenerateMacosSmart);

void BM_GenerateGlobalWithBypass(benchmark::State& state) {
  Options o = MacOptions();
  o.mode = "global";
  o.bypass_process = {"Telegram", "ssh", "Steam"};
  RunGenerate(state, o);
}
BENCHMARK(BM_GenerateGlobalWithBypass);

}  // namespace

BENCHMARK_MAIN();
