// 10,000 opens of clean watched files from a forked child with real-time protection on
// through the protection library (each open scanned by the engine: "first"; then answered
// by the filter's cache: "cached"), beside the same opens with protection off, in one run.
// The library loads the filter in this process with its fanotify source. Needs root.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/ChildOpens.h"
#include "include/Qdte.h"
#include "outside/qdap/include/Qdap.h"
#include "platform/machine.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 10000;

// A machine whose C: holds the engine's definitions and D: a folder of kFiles clean files.
struct Machine {
  Machine() {
    root = fs::temp_directory_path() / ("qdap_bench_" + std::to_string(getpid()));
    fs::create_directories(root / "machine");
    fs::create_directories(root / "c" / "Definitions");
    fs::create_directories(root / "c" / "quarantine");
    fs::create_directories(root / "d");
    // Z: names the opening child's image (a process on no drive is never asked about).
    std::ofstream(root / "machine" / "drives") << "C: " << (root / "c").string() << "\nD: " << (root / "d").string()
                                               << "\nZ: / type=remote\n";
    fs::copy_file(LURCA_LIBRARY, root / "c" / "Definitions" / "libLurca.so");
    fs::copy_file(SHIPPED_DEFINITIONS, root / "c" / "Definitions" / "lurca.def");
    setenv("HARROWIND_MACHINE", (root / "machine").c_str(), 1);
    platform::SetMachineRoot((root / "machine").string());
    for (int i = 0; i < kFiles; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "%012llx.txt", static_cast<unsigned long long>((i + 1) * 0x9E3779B97F4A7C15ull));
      const std::string path = (root / "d" / name).string();
      std::ofstream(path) << "a clean text file of a user, nothing more";
      paths.push_back(path);
    }
    opened = QdfwOpenDuviroDigineA("C:\\Definitions", "C:\\quarantine") != 0;
    for (std::uint32_t id = QDAP_MONITOR_FILE_OPEN_READ; id <= QDAP_MONITOR_FILE_LAST; ++id) {
      QDAPSetMonitorActive(id, 1);
      for (std::uint32_t kind = 1; kind <= 6; ++kind)
        QDAPSetMonitorAction(id, kind, kind == QDAP_KIND_KNOWN_BAD ? QDAP_ACTION_BLOCK : QDAP_ACTION_ALLOW);
    }
    QDAPAddAllowedPid(static_cast<std::uint32_t>(getpid()));
  }
  ~Machine() {
    QDAPStop();
    QdfwCloseDuviroDigine();
    fs::remove_all(root);
  }
  fs::path root;
  std::vector<std::string> paths;
  bool opened = false;
};

Machine& TheMachine() {
  static Machine machine;
  return machine;
}

// Seconds a forked child takes to open and close each file once.
double ChildOpens() { return ::ChildOpens(TheMachine().paths, kFiles); }

bool Ready(benchmark::State& state, bool protection) {
  if (geteuid() != 0) {
    state.SkipWithError("needs root (fanotify permission events)");
    return false;
  }
  if (!TheMachine().opened) {
    state.SkipWithError("the engine did not open");
    return false;
  }
  if (!protection) {
    QDAPStop();
    return true;
  }
  const std::uint32_t started = QDAPStart(0);
  if (started != QDAP_ERROR_SUCCESS && started != QDAP_ERROR_ALREADY_RUNNING) {
    state.SkipWithError("protection did not start");
    return false;
  }
  return true;
}

void BM_Opens_ProtectionOff(benchmark::State& state) {
  if (!Ready(state, false)) return;
  for (auto _ : state) state.SetIterationTime(ChildOpens());
  state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_Opens_ProtectionOn_First(benchmark::State& state) {
  if (!Ready(state, true)) return;
  for (auto _ : state) {
    QDAPClearCache();  // every open is scanned again
    state.SetIterationTime(ChildOpens());
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_Opens_ProtectionOn_Cached(benchmark::State& state) {
  if (!Ready(state, true)) return;
  QDAPClearCache();
  ChildOpens();  // each file found clean once
  for (auto _ : state) state.SetIterationTime(ChildOpens());
  state.SetItemsProcessed(state.iterations() * kFiles);
}

}  // namespace

BENCHMARK(BM_Opens_ProtectionOff)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Opens_ProtectionOn_First)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Opens_ProtectionOn_Cached)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
