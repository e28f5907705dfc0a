// The main job's host (hwscan) on one process and on every core, beside md5sum run the
// same ways by xargs, over the generated tree (GeneratedTree.h: 20,000 files, about
// 500 MB, 200 folders) in the same run.
//
//   Md5sum/1           find | xargs -0 md5sum (one md5sum at a time; the baseline of --jobs 1)
//   Md5sum/<cores>     find | xargs -0 -P<cores> -n<files/cores/4> md5sum (the baseline of --jobs)
//   Hwscan/1           hwscan --jobs 1
//   Hwscan/<cores>     hwscan --jobs <cores>
// Counters: files/s, x_md5sum (hwscan's rate over md5sum's with as many processes), cpu_s
// (processor time a run, its processes' together), x_cpu (that over the same program's with
// one process: what sharing the work out costs; md5sum's is the machine's own price for
// running that many processes at once, the baseline for hwscan's), and load1 (the machine's
// load average when the case ended: other work shares the cores).
#include <benchmark/benchmark.h>
#include <sched.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/GeneratedTree.h"

namespace {

namespace fs = std::filesystem;

struct World {
  GeneratedTree tree;
  std::unique_ptr<HostProgram> host;
  std::string folder;              // host path of C:\Tree
  std::map<long, double> md5Rate;  // files/s by processes
  std::map<long, double> md5Cpu;   // processor seconds a run, by processes
  std::map<long, double> hostCpu;  // the same of hwscan
};

int Cores() {
  cpu_set_t set;
  return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

int RunHost(const World& w, long jobs, double* cpuSeconds = nullptr) {
  RunOptions options;
  options.extraEnv = {"HARROWIND_MACHINE=" + w.tree.root};
  options.cpuSeconds = cpuSeconds;
  return RunProgram(w.host->Args(w.folder, {"--jobs", std::to_string(jobs)}), options);
}

int RunMd5sum(const World& w, long processes, double* cpuSeconds) {
  // Batches small enough that every process gets several.
  const std::size_t batch =
      std::max<std::size_t>(16, w.tree.hostFiles.size() / static_cast<std::size_t>(processes) / 4);
  const std::string command = "find '" + w.folder + "' -type f -print0 | xargs -0 -P" + std::to_string(processes) +
                              " -n" + std::to_string(batch) + " md5sum";
  RunOptions options;
  options.cpuSeconds = cpuSeconds;
  return RunProgram({"/bin/sh", "-c", command}, options);
}

World& TheWorld() {
  static World world = [] {
    World w;
    w.tree = MakeGeneratedTree("hw-jobs-bench", "Harrowind/Definitions");
    w.host = std::make_unique<HostProgram>(w.tree, LURCA_LIBRARY, HWSCAN);
    w.folder = w.tree.root + "/c/Tree";
    // The core's first start compiles the definitions: done here, outside the measures;
    // the second run warms the file cache.
    for (int i = 0; i < 2; ++i)
      if (RunHost(w, 1) != 1) std::abort();
    return w;
  }();
  return world;
}

double Load() {
  double load[1] = {0};
  return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

// Runs the case; its rate, and its processor seconds a run into cpuByProcesses.
template <typename Runner>
double Measure(benchmark::State& state, std::map<long, double>& cpuByProcesses, Runner run) {
  double seconds = 0;
  double cpu = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    double runCpu = 0;
    const int status = run(&runCpu);
    cpu += runCpu;
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // hwscan finds the tree's planted detections: exit code 1.
    if (status < 0 || status > 1) state.SkipWithError("the run failed");
  }
  const double rate =
      static_cast<double>(TheWorld().tree.hostFiles.size()) * static_cast<double>(state.iterations()) / seconds;
  state.counters["files/s"] = rate;
  const double cpuPerRun = cpu / static_cast<double>(state.iterations());
  cpuByProcesses[state.range(0)] = cpuPerRun;
  state.counters["cpu_s"] = cpuPerRun;
  if (const auto one = cpuByProcesses.find(1); state.range(0) != 1 && one != cpuByProcesses.end() && one->second > 0)
    state.counters["x_cpu"] = cpuPerRun / one->second;
  state.counters["load1"] = Load();
  return rate;
}

void BM_Md5sum(benchmark::State& state) {
  World& w = TheWorld();
  w.md5Rate[state.range(0)] =
      Measure(state, w.md5Cpu, [&](double* cpuSeconds) { return RunMd5sum(w, state.range(0), cpuSeconds); });
}

void BM_Hwscan(benchmark::State& state) {
  World& w = TheWorld();
  const double rate =
      Measure(state, w.hostCpu, [&](double* cpuSeconds) { return RunHost(w, state.range(0), cpuSeconds); });
  if (const auto md5 = w.md5Rate.find(state.range(0)); md5 != w.md5Rate.end() && md5->second > 0)
    state.counters["x_md5sum"] = rate / md5->second;
}

void Processes(benchmark::internal::Benchmark* b) {
  b->Arg(1);
  if (Cores() > 1) b->Arg(Cores());
}

}  // namespace

BENCHMARK(BM_Md5sum)->Apply(Processes)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_Hwscan)->Apply(Processes)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

int main(int argc, char** argv) {
  return RunBenchmarksOverTree(argc, argv, [] { return std::cref(TheWorld().tree); });
}
