// The bypass watcher reads the list every second while the user edits it, so
// a long list must parse in a small fraction of that.
#include <benchmark/benchmark.h>

#include <string>

#include "runner/bypass.h"

namespace {

// `lines` names, each repeated four times over, so three in four are
// duplicates to drop.
std::string ListText(int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i) text += "Program-" + std::to_string(i % (lines / 4 + 1)) + "\n";
  return text;
}

void BM_ParseBypassText(benchmark::State& state) {
  const std::string text = ListText(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto names = mirakon::runner::ParseBypassText(text);
    benchmark::DoNotOptimize(names);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseBypassText)->Arg(1000)->Arg(80000)->Unit(benchmark::kMillisecond);

}  // namespace
