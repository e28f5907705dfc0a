// The file pass over a generated tree, beside MD5 alone over the same tree in the same run.
// At start-up a temporary machine gets the generated tree (GeneratedTree.h), with the core
// loaded from its engine folder as the engine loads it.
//
//   MD5         read and hash every file with the engine's MD5 (the baseline)
//   FileScan    the file pass (FileScanner) over the tree: walk, user-entity checks, core
// Counters: files/s, MB/s, detections, and x_md5 (the pass's rate over MD5's).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/GeneratedTree.h"
#include "engine/common/MD5.h"
#include "engine/common/SystemData.h"
#include "engine/scanners/FileScanner.h"
#include "engine/threat/DuviroDigineUtils.h"
#include "engine/threat/ScannerOptions.h"
#include "engine/threat/ScanningUtils.h"
#include "engine/threat/ScanningUtilsFactory.h"
#include "engine/threat/StatsSummary.h"
#include "engine/threat/adapters/CoreBinding.h"
#include "engine/threat/adapters/LurcaInterface.h"
#include "platform/machine.h"

namespace {

namespace fs = std::filesystem;

struct Counter : ThreatSink {
  std::uint64_t detections = 0;
  bool AddThreatTrace(std::uint32_t, Trace&, Scanner*) override {
    ++detections;
    return true;
  }
};

struct World {
  std::string root;
  std::vector<std::string> hostFiles;
  std::uint64_t bytes = 0;
  double md5Rate = 0;
  std::unique_ptr<LurcaInterface> lurca;
};

World& TheWorld() {
  static World world = [] {
    World w;
    GeneratedTree tree = MakeGeneratedTree("hw-fscan-bench", "Engine");
    w.root = tree.root;
    w.hostFiles = std::move(tree.hostFiles);
    w.bytes = tree.bytes;
    setenv(platform::kMachineRootVariable, w.root.c_str(), 1);
    platform::SetMachineRoot(w.root);
    fs::copy_file(LURCA_LIBRARY, w.root + "/c/Engine/libLurca.so");
    w.lurca = std::make_unique<LurcaInterface>();
    if (!w.lurca->InitLurcaEnv("C:\\Engine") || !w.lurca->IsStarted()) std::abort();
    PublishLurcaInterface(w.lurca.get());
    return w;
  }();
  return world;
}

void Report(benchmark::State& state, const World& w, double seconds, bool isMd5) {
  const double iterations = static_cast<double>(state.iterations());
  const double rate = static_cast<double>(w.bytes) * iterations / seconds;
  state.counters["files/s"] = static_cast<double>(w.hostFiles.size()) * iterations / seconds;
  state.counters["MB/s"] = rate / 1e6;
  state.counters["tree_MB"] = static_cast<double>(w.bytes) / 1e6;
  if (!isMd5 && w.md5Rate > 0) state.counters["x_md5"] = rate / w.md5Rate;
}

void BM_MD5(benchmark::State& state) {
  World& w = TheWorld();
  std::vector<unsigned char> buffer;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& path : w.hostFiles) {
      std::ifstream in(path, std::ios::binary | std::ios::ate);
      buffer.resize(static_cast<std::size_t>(in.tellg()));
      in.seekg(0);
      in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
      MD5Context context;
      unsigned char digest[16];
      MD5Init(&context);
      MD5Update(&context, buffer.data(), buffer.size());
      MD5Final(digest, &context);
      benchmark::DoNotOptimize(digest);
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  w.md5Rate = static_cast<double>(w.bytes) * static_cast<double>(state.iterations()) / seconds;
  Report(state, w, seconds, true);
}

void BM_FileScan(benchmark::State& state) {
  World& w = TheWorld();
  SystemData systemData;
  DuviroDigineUtils utils;
  ScannerOptions options;
  if (!systemData.Initialize()) std::abort();
  utils.Init();
  if (!utils.Create(&systemData) || !options.Create()) std::abort();
  options.SetOption(QDFW_RECURSIVE_FILE_SCAN, true);
  options.AddPathToScan("C:\\Tree");
  ScanningUtils* scanning = MakeScanningUtils(&utils, &options);
  ScannerStatsSummary stats;
  Counter sink;
  FileScanner scanner;
  if (scanning == nullptr || !scanner.Create()) std::abort();
  scanner.options = &options;
  scanner.scanningUtils = scanning;
  scanner.scannerStats = &stats;
  scanner.threatSink = &sink;
  double seconds = 0;
  for (auto _ : state) {
    stats.Reset();
    sink.detections = 0;
    const auto start = std::chrono::steady_clock::now();
    if (scanner.Scan() != kScanSuccess) state.SkipWithError("the pass failed");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  Report(state, w, seconds, false);
  state.counters["detections"] = static_cast<double>(sink.detections);
  state.counters["files_scanned"] = static_cast<double>(stats.GetTracesScanned(0));
  scanner.Dispose();
  DisposeScanningUtils(scanning);
  utils.Dispose();
}

}  // namespace

BENCHMARK(BM_MD5)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FileScan)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TheWorld();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PublishLurcaInterface(nullptr);
  TheWorld().lurca.reset();
  std::error_code ignored;
  fs::remove_all(TheWorld().root, ignored);
  return 0;
}
