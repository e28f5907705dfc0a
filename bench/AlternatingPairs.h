// Two programs timed in turn on a shared, drifting machine: A B on even rounds, B A on odd
// ones, so neither side always runs first (into caches the other warmed, or just before a
// neighbour's build starts). Each side's seconds and the pair's ratio as minimum and median,
// beside the machine's load.
#pragma once

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

struct Spread {
  double min = 0;
  double median = 0;
};

inline Spread SpreadOf(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return {values.front(), n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2};
}

// The first three fields of /proc/loadavg ("7.83 8.84 9.22"), or "unknown".
inline std::string LoadAverages() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  if (!(in >> one >> five >> fifteen)) return "unknown";
  return one + " " + five + " " + fifteen;
}

struct AlternatingPairs {
  std::vector<double> a;  // seconds
  std::vector<double> b;

  // One round: both run, in the order the round's number gives. False when either failed
  // (its time is then not kept).
  bool Round(const std::function<bool()>& runA, const std::function<bool()>& runB) {
    double secondsA = 0;
    double secondsB = 0;
    const bool aFirst = a.size() % 2 == 0;
    const bool ok =
        aFirst ? Time(runA, secondsA) && Time(runB, secondsB) : Time(runB, secondsB) && Time(runA, secondsA);
    if (!ok) return false;
    a.push_back(secondsA);
    b.push_back(secondsB);
    return true;
  }

  // b's time over a's, pair by pair: above 1, A is faster.
  std::vector<double> Ratios() const {
    std::vector<double> r;
    for (std::size_t i = 0; i < a.size(); ++i) r.push_back(a[i] > 0 ? b[i] / a[i] : 0);
    return r;
  }

 private:
  static bool Time(const std::function<bool()>& run, double& seconds) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = run();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ok;
  }
};
