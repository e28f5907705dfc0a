// A folder scan as the command-line host runs it (open through the exports, one scan
// thread, the file pass only), beside one process hashing the same files with MD5.
// The machine is the default one (no drives file: C: is the host's "/"), and the tree
// lies under a real, mixed-case temporary path: 20,000 files of about 500 MB, 60% of
// them 4 KiB or less, 41 planted detections; definitions of 10,000 MD5 entries and
// 1,000 byte patterns.
//
//   MD5              read and hash every file in one process (the baseline)
//   HostScan         the scan through the exports
//   HostScanStreams  the same with a metadata store holding named streams for 1% of files
//   OpenEngine       opening and closing the engine while the compiled image is current
// Counters: files/s, x_md5 (the scan's rate over MD5's), detections; at the end, when
// strace is installed, system calls per file of one scan and of one MD5 pass, each
// measured in a child process and less the calls of opening the engine alone.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/GeneratedTree.h"
#include "engine/common/MD5.h"
#include "include/Qdte.h"
#include "outside/lurca/defs/Definitions.h"
#include "platform/machine.h"
#include "platform/posix/metadata_store.h"

namespace {

namespace fs = std::filesystem;

using namespace generated_tree;

constexpr int kPlanted = 41;

struct World {
  std::string base;     // the temporary folder: machine root and tree below it
  std::string machine;  // machine root (no drives file)
  std::string tree;     // host path of the tree
  std::vector<std::string> hostFiles;
  std::uint64_t bytes = 0;
  double md5Rate = 0;
};

// 60% of the files 4 KiB or less, the rest up to 112 KiB: about 500 MB in all.
std::size_t FileSize(std::mt19937_64& rng) { return rng() % 10 < 6 ? 256 + rng() % 3841 : 16384 + rng() % (96 * 1024); }

// The Windows path of a host path on the default machine.
std::string Windows(const std::string& host) {
  std::string out = "C:";
  for (char c : host) out += c == '/' ? '\\' : c;
  return out;
}

void UseMachine(const World& w) {
  setenv(platform::kMachineRootVariable, w.machine.c_str(), 1);
  platform::SetMachineRoot(w.machine);
}

void MakeWorld(World& w) {
  std::string tmpl = (fs::temp_directory_path() / "HwScanBench-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  w.base = tmpl;
  w.machine = w.base + "/Machine";
  w.tree = w.base + "/Users Tree/Mixed Case";
  fs::create_directories(w.machine);
  fs::create_directories(w.base + "/Engine");
  std::mt19937_64 rng(2026);
  lurca::DefinitionSet set = BenchDefinitions("2026-12-12", 100);
  for (int h = 0; h < kHashEntries; ++h) {
    std::string digest(16, '\0');
    for (char& c : digest) c = static_cast<char>(rng());
    set.md5[digest] = lurca::HashDef{1 + static_cast<std::uint32_t>(h % 100), FileSize(rng)};
  }
  std::string error;
  for (int p = 0; p < kPatterns; ++p) {
    std::string bytes(12, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    if (!lurca::AddPattern(set, 1 + static_cast<std::uint32_t>(p % 100), "any", HexBytes(bytes), error)) std::abort();
  }
  std::string content;
  int index = 0;
  int planted = 0;
  const int every = kFolders * kFilesPerFolder / kPlanted;
  for (int f = 0; f < kFolders; ++f) {
    const std::string folder = w.tree + "/Folder " + std::to_string(f);
    fs::create_directories(folder);
    for (int i = 0; i < kFilesPerFolder; ++i, ++index) {
      FillRandom(content, FileSize(rng), rng);
      if (index % every == every / 2 && planted < kPlanted) {
        if (planted % 2 == 0) {
          lurca::AddContentHashes(set, 7, content);
        } else {
          std::string bytes;
          for (int b = 0; b < 12; ++b) bytes += static_cast<char>(0xA0 + b + planted % 7);
          if (!lurca::AddPattern(set, 9, "any", HexBytes(bytes), error)) std::abort();
          content.replace(content.size() / 2, bytes.size(), bytes);
        }
        ++planted;
      }
      const std::string path = folder + "/File" + std::to_string(i) + ".Bin";
      std::ofstream(path, std::ios::binary) << content;
      w.hostFiles.push_back(path);
      w.bytes += content.size();
    }
  }
  std::ofstream(w.base + "/Engine/lurca.def", std::ios::binary) << lurca::WriteDefinitions(set);
  fs::copy_file(LURCA_LIBRARY, w.base + "/Engine/libLurca.so");
}

World& TheWorld() {
  static World world;
  return world;
}

bool OpenEngine(const World& w) {
  return QdfwOpenDuviroDigineA(Windows(w.base + "/Engine").c_str(), Windows(w.base + "/Quarantine").c_str()) != 0;
}

// One scan as the command-line host asks for it; the files found, or -1.
long ScanOnce(const World& w) {
  const bool set = QdfwResetScanOptions() && QdfwSetScanOption(QDFW_RECURSIVE_FILE_SCAN, TRUE) &&
                   QdfwSetScanOption(QDFW_SCAN_ARCHIVES, TRUE) && QdfwSetScanOption(QDFW_SCAN_MBR, FALSE) &&
                   QdfwSetScanOption(QDFW_SCAN_COMMON_TACTICS, FALSE) &&
                   QdfwSetScanOption(QDFW_SCAN_PROCESSES, FALSE) && QdfwSetScanOption(QDFW_SCAN_REGISTRY, FALSE) &&
                   QdfwSetScanOption(QDFW_SCAN_COOKIES, FALSE);
  if (!set || !QdfwClearPathsToScan()) return -1;
  if (!QdfwAddPathToScanA(Windows(w.tree).c_str()) || QdfwRunScanner() != QDFW_SCANNING_SUCCESS) return -1;
  const uint32_t size = QdfwGetScannerResultsSizeA();
  std::vector<char> text(size + 1u, '\0');
  if (size == 0 || !QdfwGetScannerResultsA(text.data(), size + 1u)) return -1;
  const std::string document(text.data());
  const std::size_t found = document.find("<numTracesFound");
  const std::size_t files = document.find(" files=\"", found);
  return found == std::string::npos || files == std::string::npos ? -1 : std::atol(document.c_str() + files + 8);
}

void Md5Once(const World& w) {
  std::vector<unsigned char> buffer;
  for (const std::string& path : w.hostFiles) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) std::abort();
    buffer.resize(1 << 16);
    MD5Context context;
    unsigned char digest[16];
    MD5Init(&context);
    for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0;) {
      MD5Update(&context, buffer.data(), static_cast<unsigned>(got));
    }
    MD5Final(digest, &context);
    std::fclose(file);
    benchmark::DoNotOptimize(digest);
  }
}

void Report(benchmark::State& state, const World& w, double seconds) {
  const double rate = static_cast<double>(w.bytes) * static_cast<double>(state.iterations()) / seconds;
  state.counters["files/s"] =
      static_cast<double>(w.hostFiles.size()) * static_cast<double>(state.iterations()) / seconds;
  state.counters["MB/s"] = rate / 1e6;
  if (w.md5Rate > 0) state.counters["x_md5"] = rate / w.md5Rate;
}

void BM_MD5(benchmark::State& state) {
  World& w = TheWorld();
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    Md5Once(w);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  w.md5Rate = static_cast<double>(w.bytes) * static_cast<double>(state.iterations()) / seconds;
  state.counters["files/s"] =
      static_cast<double>(w.hostFiles.size()) * static_cast<double>(state.iterations()) / seconds;
  state.counters["MB/s"] = w.md5Rate / 1e6;
}

void RunScans(benchmark::State& state) {
  World& w = TheWorld();
  if (!OpenEngine(w)) {
    state.SkipWithError("the engine did not open");
    return;
  }
  double seconds = 0;
  long found = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    found = ScanOnce(w);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (found < 0) state.SkipWithError("the scan failed");
  }
  QdfwCloseDuviroDigine();
  Report(state, w, seconds);
  state.counters["detections"] = static_cast<double>(found);
}

void BM_HostScan(benchmark::State& state) { RunScans(state); }

void BM_HostScanStreams(benchmark::State& state) {
  World& w = TheWorld();
  const std::shared_ptr<platform::MetadataStore> store = platform::MetadataStore::Current();
  const std::vector<BYTE> data(64, 0x5A);
  for (std::size_t i = 0; i < w.hostFiles.size(); i += 100) {
    if (!store || !store->SetStream(w.hostFiles[i], "Zone.Identifier", &data)) {
      state.SkipWithError("no metadata store");
      return;
    }
  }
  RunScans(state);
  for (std::size_t i = 0; i < w.hostFiles.size(); i += 100)
    store->SetStream(w.hostFiles[i], "Zone.Identifier", nullptr);
}

void BM_OpenEngine(benchmark::State& state) {
  World& w = TheWorld();
  if (!OpenEngine(w)) {  // the first open compiles and keeps the image
    state.SkipWithError("the engine did not open");
    return;
  }
  QdfwCloseDuviroDigine();
  for (auto _ : state) {
    if (!OpenEngine(w)) state.SkipWithError("the engine did not open");
    QdfwCloseDuviroDigine();
  }
}

// The system calls of this program run once in a mode, counted by strace; -1 when strace
// cannot run.
long SystemCalls(const std::string& self, const std::string& mode) {
  const std::string out = TheWorld().base + "/strace.txt";
  const pid_t child = fork();
  if (child == 0) {
    const std::string root = "--root=" + TheWorld().base;
    execlp("strace", "strace", "-f", "-c", "-o", out.c_str(), self.c_str(), mode.c_str(), root.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  std::ifstream in(out);
  std::string line;
  long calls = -1;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> columns;
    for (std::string word; words >> word;) columns.push_back(word);
    if (columns.size() >= 5 && columns.back() == "total") calls = std::atol(columns[3].c_str());
  }
  return calls;
}

// The child modes: one pass over the existing tree of --root, nothing else.
int RunChild(const std::string& mode, const std::string& base) {
  World& w = TheWorld();
  w.base = base;
  w.machine = base + "/Machine";
  w.tree = base + "/Users Tree/Mixed Case";
  for (const auto& entry : fs::recursive_directory_iterator(w.tree)) {
    if (entry.is_regular_file()) w.hostFiles.push_back(entry.path().string());
  }
  UseMachine(w);
  if (mode == "--md5-once") {
    Md5Once(w);
    return 0;
  }
  if (!OpenEngine(w)) return 1;
  const int code = mode == "--scan-once" && ScanOnce(w) < 0 ? 1 : 0;
  QdfwCloseDuviroDigine();
  return code;
}

}  // namespace

BENCHMARK(BM_MD5)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_HostScan)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_HostScanStreams)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_OpenEngine)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

int main(int argc, char** argv) {
  if (argc == 3 && std::strncmp(argv[2], "--root=", 7) == 0) return RunChild(argv[1], argv[2] + 7);
  benchmark::Initialize(&argc, argv);
  World& w = TheWorld();
  MakeWorld(w);
  UseMachine(w);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const long open = SystemCalls(self, "--open-once");
  const long scan = SystemCalls(self, "--scan-once");
  const long md5 = SystemCalls(self, "--md5-once");
  const double files = static_cast<double>(w.hostFiles.size());
  if (open < 0 || scan < 0 || md5 < 0) {
    std::printf("system calls per file: strace could not run\n");
  } else {
    std::printf("system calls per file: scan %.1f, md5 %.1f\n", static_cast<double>(scan - open) / files,
                static_cast<double>(md5) / files);
  }
  std::error_code ignored;
  fs::remove_all(w.base, ignored);
  return 0;
}
