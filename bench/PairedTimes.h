// A timed pass and its baseline taken back to back, under the same load: per-open
// microseconds of both and their ratio, as counters.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

struct PairedTimes {
  double timed = 0;
  double baseline = 0;
  void Add(double timedSeconds, double baselineSeconds) {
    timed += timedSeconds;
    baseline += baselineSeconds;
  }
  void Report(benchmark::State& state, int opensPerPass, const std::string& baselineName) const {
    const double opens = static_cast<double>(state.iterations()) * opensPerPass;
    state.counters["us_per_open"] = timed / opens * 1e6;
    state.counters[baselineName + "_us"] = baseline / opens * 1e6;
    state.counters["ratio"] = baseline > 0 ? timed / baseline : 0;
    state.SetItemsProcessed(state.iterations() * opensPerPass);
  }
};
