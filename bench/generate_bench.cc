// Generate against its floor: decoding and re-encoding the built-in template
// with the same JSON library. Generate should stay within 1.5x of the floor;
// the validation, substitution and edits are meant to be small beside it.

#include <benchmark/benchmark.h>

#include "base/json.h"
#include "configgen/generate.h"
#include "configgen/template.h"

namespace {

using mirakon::configgen::Options;
using mirakon::configgen::Profile;

Profile MacProfile() {
  Profile p;
  p.server = "203.0.113.7";
  p.server_port = 8443;
  p.uuid = "b831381d-6324-4d53-ad4f-8cda48b30811";
  p.server_name = "www.example.com";
  p.public_key = "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0";
  p.short_id = "6ba85179e30d4fc2";
  return p;
}

Options MacOptions() {
  Options o;
  o.platform = "darwin";
  o.rule_set_dir = "/Applications/MirakonVPN.app/Contents/MacOS/rulesets";
  o.cache_path = "/Users/lin/Library/Application Support/MirakonVPN/cache.db";
  o.report_port = 53187;
  o.report_user = "r3f9a0c12d4e5";
  o.report_pass = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
  o.log_level = "warn";
  o.tun_name = "Mirakon";
  o.mode = "smart";
  o.clash_port = 53188;
  o.clash_secret = "9a8b7c6d5e4f30211203f4e5d6c7b8a9";
  return o;
}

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
    Profile p = MacProfile();
    auto out = mirakon::configgen::Generate(p, options);
    if (!out) {
      state.SkipWithError(out.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(*out);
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
