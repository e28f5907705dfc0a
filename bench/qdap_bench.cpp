// 10,000 opens of small clean watched files from a child program with real-time protection
// on through the protection library (each open scanned by the engine: "first"; then answered
// by the filter's ignore marks: "cached"), linked as the protection service links it. Each
// timed pass runs back to back with its baseline over a twin folder of like files, so the
// ratio counters compare figures taken under the same load: a first open beside the same
// opens answered by a bare fanotify listener that allows, a cached open beside the same
// opens unwatched. The library loads the filter in this process with its fanotify source.
// Needs root.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BareListener.h"
#include "bench/ChildOpens.h"
#include "bench/PairedTimes.h"
#include "bench/PrivateMounts.h"
#include "include/Qdte.h"
#include "outside/qdap/include/Qdap.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 10000;

// A machine whose C: holds the engine's definitions and D: (a file system of its own) kFiles
// clean files; "twin" (another) holds as many like files on no drive of the machine.
struct Machine {
  Machine() {
    root = fs::temp_directory_path() / ("qdap_bench_" + std::to_string(getpid()));
    fs::create_directories(root / "machine");
    fs::create_directories(root / "c" / "Definitions");
    fs::create_directories(root / "c" / "quarantine");
    // Z: names the opening child's image (a process on no drive is never asked about).
    std::ofstream(root / "machine" / "drives")
        << "C: " << (root / "c").string() << "\nD: " << (root / "d").string() << "\nZ: / type=remote\n";
    fs::copy_file(LURCA_LIBRARY, root / "c" / "Definitions" / "libLurca.so");
    fs::copy_file(SHIPPED_DEFINITIONS, root / "c" / "Definitions" / "lurca.def");
    setenv("HARROWIND_MACHINE", (root / "machine").c_str(), 1);
    watched = MountFolderOfFiles((root / "d").string(), kFiles, "a clean text file of a user, nothing more", mounted);
    twins = MountFolderOfFiles((root / "twin").string(), kFiles, "a clean text file of a user, nothing more", mounted);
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
    UnmountPrivateFolder((root / "d").string());
    UnmountPrivateFolder((root / "twin").string());
    fs::remove_all(root);
  }
  fs::path root;
  std::vector<std::string> watched, twins;
  bool mounted = true;  // both folders are file systems of their own
  bool opened = false;
};

Machine& TheMachine() {
  static Machine machine;
  return machine;
}

bool Ready(benchmark::State& state, bool protection) {
  if (geteuid() != 0) {
    state.SkipWithError("needs root (fanotify permission events)");
    return false;
  }
  if (!TheMachine().opened) {
    state.SkipWithError("the engine did not open");
    return false;
  }
  if (!TheMachine().mounted) {
    state.SkipWithError("the drive could not be mounted in a namespace of this process");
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

// The engine's verdict on each file, asked in this process: what a first open cannot do without.
void BM_ScanFileTrace(benchmark::State& state) {
  if (!TheMachine().opened) return state.SkipWithError("the engine did not open");
  std::vector<std::u16string> paths;
  for (const std::string& path : TheMachine().watched)
    paths.push_back(platform::Utf8ToUtf16("D:\\" + fs::path(path).filename().string()));
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const std::u16string& path : paths) {
      QdfwObjectScanResult result{};
      if (!QdfwScanFileTrace(path.c_str(), nullptr, FALSE, &result)) return state.SkipWithError("a scan failed");
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_Opens_ProtectionOff(benchmark::State& state) {
  if (!Ready(state, false)) return;
  for (auto _ : state) state.SetIterationTime(ChildOpens(TheMachine().watched, kFiles).seconds);
  state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_Opens_ProtectionOn_First(benchmark::State& state) {
  if (!Ready(state, true)) return;
  // The baseline: a listener that answers allow, and nothing more, over the twin folder.
  BareListener listener((TheMachine().root / "twin").string());
  // Every open is scanned again.
  TimeOpensBesideTwins(state, TheMachine().watched, TheMachine().twins, kFiles, "bare_listener",
                       [] { QDAPClearCache(); });
}

void BM_Opens_ProtectionOn_Cached(benchmark::State& state) {
  if (!Ready(state, true)) return;
  QDAPClearCache();
  ChildOpens(TheMachine().watched, kFiles);  // each file found clean once
  TimeOpensBesideTwins(state, TheMachine().watched, TheMachine().twins, kFiles, "unwatched");
}

}  // namespace

BENCHMARK(BM_ScanFileTrace)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Opens_ProtectionOff)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Opens_ProtectionOn_First)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Opens_ProtectionOn_Cached)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
