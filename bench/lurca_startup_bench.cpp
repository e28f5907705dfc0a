// What starting costs as definitions grow: the main job's host (hwscan) over an empty folder,
// its engine folder holding the shipped definitions (the baseline) or 11,000 definitions of
// the scan benchmarks' kind (10,000 MD5 entries and 1,000 byte patterns of 500 threats),
// the core, the plug-ins and the compiled image of each, as installed. The two run in turn
// (shipped, kit, shipped, kit ...) in the same run, so their ratio holds while the shared
// machine's speed drifts.
//
//   Startup/<runs>   runs pairs after one warm-up pair
// Counters: shipped_min, shipped_med, kit_min, kit_med (milliseconds), ratio_min and
// ratio_med (the kit's time over the shipped one's, pair by pair), def_KB (the kit's
// definitions text) and load1 (the load average at the end: other work shares the cores).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench/GeneratedTree.h"
#include "outside/lurca/defs/Definitions.h"

namespace {

namespace fs = std::filesystem;

constexpr int kThreats = 500;
constexpr int kHashEntries = 10000;
constexpr int kPatterns = 1000;

// 10 to 16 bytes, some of them any byte, as the kit's patterns are.
std::string KitPattern(std::mt19937_64& rng) {
  std::string bytes(10 + rng() % 7, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  std::string pattern = HexBytes(bytes);
  for (std::size_t b = 2; b + 2 < bytes.size(); ++b) {
    if (rng() % 8 == 0) pattern.replace(3 * b, 2, "??");
  }
  return pattern;
}

std::string KitDefinitions() {
  std::mt19937_64 rng(2026);
  lurca::DefinitionSet set = BenchDefinitions("2026-12-12", kThreats);
  for (int h = 0; h < kHashEntries; ++h) {
    std::string digest(16, '\0');
    for (char& c : digest) c = static_cast<char>(rng());
    set.md5[digest] = lurca::HashDef{1 + static_cast<std::uint32_t>(h % kThreats), 1024 + rng() % (48 * 1024)};
  }
  std::string error;
  for (int p = 0; p < kPatterns; ++p) {
    if (!lurca::AddPattern(set, 1 + static_cast<std::uint32_t>(p % kThreats), "any", KitPattern(rng), error))
      std::abort();
  }
  return lurca::WriteDefinitions(set);
}

struct World {
  std::string root;  // the machine root; drive C: is its "c" folder
  std::string empty;
  std::string shipped;  // engine folders
  std::string kit;
  std::uintmax_t kitBytes = 0;
};

std::vector<std::string> HostArgs(const World& w, const std::string& engine) {
  return {HWSCAN, "--engine", engine, "--quarantine", w.root + "/c/quarantine", "--results", w.root + "/c/results.xml",
          w.empty};
}

int RunHost(const World& w, const std::string& engine) {
  RunOptions options;
  options.extraEnv = {"HARROWIND_MACHINE=" + w.root};
  return RunProgram(HostArgs(w, engine), options);
}

World MakeWorld() {
  World w;
  std::string tmpl = (fs::temp_directory_path() / "hw-startup-bench-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  w.root = tmpl;
  w.empty = w.root + "/c/Empty";
  w.shipped = w.root + "/c/Shipped";
  w.kit = w.root + "/c/Kit";
  for (const std::string& folder : {w.empty, w.shipped, w.kit, w.root + "/c/quarantine"})
    fs::create_directories(folder);
  std::ofstream(w.root + "/drives") << "C: " << w.root << "/c\n";
  fs::copy_file(SHIPPED_DEFINITIONS, w.shipped + "/lurca.def");
  std::ofstream(w.kit + "/lurca.def", std::ios::binary) << KitDefinitions();
  w.kitBytes = fs::file_size(w.kit + "/lurca.def");
  for (const std::string& engine : {w.shipped, w.kit}) {
    fs::copy_file(LURCA_LIBRARY, engine + "/libLurca.so");
    // (split by hand: clang 14 cannot instantiate libstdc++ 12's split view)
    for (std::string_view rest = ENGINE_PLUGINS; !rest.empty();) {
      const std::size_t end = std::min(rest.find(':'), rest.size());
      const fs::path file(rest.substr(0, end));
      rest.remove_prefix(std::min(end + 1, rest.size()));
      fs::copy_file(file, engine + "/" + file.filename().string());
    }
    // The first start compiles the definitions and keeps the image: not what is measured.
    if (RunHost(w, engine) != 0) std::abort();
  }
  return w;
}

// Made on first use, so that a run that names no benchmark makes nothing.
std::unique_ptr<World>& MadeWorld() {
  static std::unique_ptr<World> world;
  return world;
}

const World& TheWorld() {
  if (MadeWorld() == nullptr) MadeWorld() = std::make_unique<World>(MakeWorld());
  return *MadeWorld();
}

double Milliseconds(const World& w, const std::string& engine, benchmark::State& state) {
  const auto start = std::chrono::steady_clock::now();
  if (RunHost(w, engine) != 0) state.SkipWithError("a start failed");
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_Startup(benchmark::State& state) {
  const World& w = TheWorld();
  Milliseconds(w, w.shipped, state);
  Milliseconds(w, w.kit, state);
  std::vector<double> shipped, kit, ratios;
  for (auto _ : state) {
    for (long i = 0; i < state.range(0); ++i) {
      shipped.push_back(Milliseconds(w, w.shipped, state));
      kit.push_back(Milliseconds(w, w.kit, state));
      ratios.push_back(kit.back() / shipped.back());
    }
  }
  state.counters["shipped_min"] = *std::min_element(shipped.begin(), shipped.end());
  state.counters["shipped_med"] = Median(shipped);
  state.counters["kit_min"] = *std::min_element(kit.begin(), kit.end());
  state.counters["kit_med"] = Median(kit);
  state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["ratio_med"] = Median(ratios);
  state.counters["def_KB"] = static_cast<double>(w.kitBytes) / 1024;
  double load[1] = {0};
  state.counters["load1"] = ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

}  // namespace

BENCHMARK(BM_Startup)->Arg(40)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  if (MadeWorld() != nullptr) fs::remove_all(MadeWorld()->root, ignored);
  return 0;
}
