// The file pass over a generated tree, beside MD5 alone over the same tree in the same run.
// At start-up a temporary machine gets a tree of 20,000 files (about 500 MB, 1 to 49 KiB
// each, in 200 folders of 100 files, 5 of them detections) and definitions of 10,000 MD5
// entries (sizes drawn like the tree's, so some files must be hashed) and 1,000 byte
// patterns, with the core loaded from its engine folder as the engine loads it.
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

#include "engine/common/DuviroDigineUtils.h"
#include "engine/common/MD5.h"
#include "engine/common/ScanningUtils.h"
#include "engine/common/ScanningUtilsFactory.h"
#include "engine/common/SystemData.h"
#include "engine/results/StatsSummary.h"
#include "engine/scanners/CoreBinding.h"
#include "engine/scanners/FileScanner.h"
#include "engine/scanners/LurcaInterface.h"
#include "engine/scanners/ScannerOptions.h"
#include "outside/lurca/defs/Definitions.h"
#include "platform/machine.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 200;
constexpr int kFilesPerFolder = 100;
constexpr int kHashEntries = 10000;
constexpr int kPatterns = 1000;
constexpr int kThreats = 500;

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

std::size_t FileSize(std::mt19937_64& rng) { return 1024 + rng() % (48 * 1024); }

void Fill(std::string& out, std::size_t size, std::mt19937_64& rng) {
  out.resize(size);
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(&out[i], &v, 8);
  }
  for (; i < size; ++i) out[i] = static_cast<char>(rng());
}

std::string HexPattern(std::mt19937_64& rng) {
  static const char* kHex = "0123456789ABCDEF";
  std::string p;
  const int length = 10 + static_cast<int>(rng() % 7);
  for (int b = 0; b < length; ++b) {
    if (b > 1 && b < length - 2 && rng() % 8 == 0) {
      p += "?? ";
      continue;
    }
    const unsigned v = static_cast<unsigned>(rng() & 0xFF);
    p += kHex[v >> 4];
    p += kHex[v & 15];
    p += ' ';
  }
  return p;
}

World& TheWorld() {
  static World world = [] {
    World w;
    std::string tmpl = (fs::temp_directory_path() / "hw-fscan-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    w.root = tmpl;
    fs::create_directories(w.root + "/c/Engine");
    std::ofstream(w.root + "/drives") << "C: " << w.root << "/c\n";
    setenv(platform::kMachineRootVariable, w.root.c_str(), 1);
    platform::SetMachineRoot(w.root);

    std::mt19937_64 rng(2026);
    lurca::DefinitionSet set;
    set.version = 1;
    set.released = "2026-12-12";
    lurca::AddFixedThreats(set);
    for (int t = 1; t <= kThreats; ++t) {
      lurca::ThreatRecord& r = set.threats[static_cast<std::uint32_t>(t)];
      r.id = static_cast<std::uint32_t>(t);
      r.name = "Bench.Threat." + std::to_string(t);
      r.category = "Trojan";
    }
    for (int h = 0; h < kHashEntries; ++h) {
      std::string digest(16, '\0');
      for (char& c : digest) c = static_cast<char>(rng());
      set.md5[digest] = lurca::HashDef{1 + static_cast<std::uint32_t>(h % kThreats), FileSize(rng)};
    }
    std::string error;
    std::vector<std::string> patterns;
    for (int p = 0; p < kPatterns; ++p) {
      patterns.push_back(HexPattern(rng));
      if (!lurca::AddPattern(set, 1 + static_cast<std::uint32_t>(p % kThreats), "any", patterns.back(), error))
        std::abort();
    }

    // The tree; five files are detections: two by their listed digest, three by a pattern.
    std::string content;
    int index = 0;
    for (int f = 0; f < kFolders; ++f) {
      const std::string folder = w.root + "/c/Tree/F" + std::to_string(f);
      fs::create_directories(folder);
      for (int i = 0; i < kFilesPerFolder; ++i, ++index) {
        Fill(content, FileSize(rng), rng);
        if (index % 4001 == 1000) {
          if (index < 8000) {
            lurca::AddContentHashes(set, 7, content);
          } else {
            // A fixed-byte pattern written into the file.
            std::string bytes;
            for (int b = 0; b < 12; ++b) bytes += static_cast<char>(0xA0 + b + index % 7);
            std::string hex;
            static const char* kHex = "0123456789ABCDEF";
            for (unsigned char c : bytes) {
              hex += kHex[c >> 4];
              hex += kHex[c & 15];
              hex += ' ';
            }
            if (!lurca::AddPattern(set, 9, "any", hex, error)) std::abort();
            content.replace(content.size() / 2, bytes.size(), bytes);
          }
        }
        const std::string path = folder + "/file" + std::to_string(i) + ".bin";
        std::ofstream(path, std::ios::binary) << content;
        w.hostFiles.push_back(path);
        w.bytes += content.size();
      }
    }
    std::ofstream(w.root + "/c/Engine/lurca.def", std::ios::binary) << lurca::WriteDefinitions(set);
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
