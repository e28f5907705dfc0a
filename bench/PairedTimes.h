// A timed pass and its baseline taken back to back, under the same load: per-open
// microseconds of both and their ratio, on the clock and on the opener's processor, as
// counters; with the least and the median ratio of the pairs, as a shared machine's load
// moves between pairs.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

#include "bench/AlternatingPairs.h"
#include "bench/ChildOpens.h"

struct PairedTimes {
  OpenTimes timed{0, 0};
  OpenTimes baseline{0, 0};
  std::vector<double> ratios;  // of each pair, on the clock
  void Add(const OpenTimes& timedPass, const OpenTimes& baselinePass) {
    if (baselinePass.seconds > 0) ratios.push_back(timedPass.seconds / baselinePass.seconds);
    timed.seconds += timedPass.seconds;
    timed.cpuSeconds += timedPass.cpuSeconds;
    baseline.seconds += baselinePass.seconds;
    baseline.cpuSeconds += baselinePass.cpuSeconds;
  }
  void Report(benchmark::State& state, int opensPerPass, const std::string& baselineName) const {
    const double opens = static_cast<double>(state.iterations()) * opensPerPass;
    state.counters["us_per_open"] = timed.seconds / opens * 1e6;
    state.counters[baselineName + "_us"] = baseline.seconds / opens * 1e6;
    state.counters["ratio"] = baseline.seconds > 0 ? timed.seconds / baseline.seconds : 0;
    state.counters["cpu_ratio"] = baseline.cpuSeconds > 0 ? timed.cpuSeconds / baseline.cpuSeconds : 0;
    const Spread spread = SpreadOf(ratios);
    state.counters["ratio_min"] = spread.min;
    state.counters["ratio_median"] = spread.median;
    state.SetItemsProcessed(state.iterations() * opensPerPass);
  }
};

// Each iteration: beforeEach, then count opens of watched, the iteration's time, and as many
// of their twins, the baseline reported as baselineName.
inline void TimeOpensBesideTwins(benchmark::State& state, const std::vector<std::string>& watched,
                                 const std::vector<std::string>& twins, int count, const std::string& baselineName,
                                 const std::function<void()>& beforeEach = {}) {
  PairedTimes paired;
  for (auto _ : state) {
    if (beforeEach) beforeEach();
    const OpenTimes timed = ChildOpens(watched, count);
    paired.Add(timed, ChildOpens(twins, count));
    state.SetIterationTime(timed.seconds);
  }
  paired.Report(state, count, baselineName);
}
