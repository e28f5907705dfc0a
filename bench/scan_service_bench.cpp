// The scan service over the generated tree (GeneratedTree.h), beside the main job's host
// over the same tree in the same run. The machine's C:\Harrowind is the service's program
// folder (the program, the engine's definitions, the shipped scan settings); a private bus
// runs, with the service on it.
//
//   Host     hwscan over C:\Tree: a process that opens the engine, scans and writes the results
//   Worker   the same context scan by the service's worker in this process, without the bus
//   Service  a context scan of C:\Tree through the service, a client subscribed to every
//            signal and answering the prompt; from the call (repeated while the previous
//            run ends) to CleanerResultsReady
// Counters: files/s, signals (what the client received), x_host and x_worker (the
// service's rate over the host's and over the worker's; 1 is as fast).
// The host's scan is configured as the main job configures it (archives and derivatives
// on, the boot record off); a context scan switches options 0 to 22 off but 6 and 13.
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sdbus-c++/sdbus-c++.h>
#include <thread>

#include "HwScanControlProxy.h"
#include "bench/GeneratedTree.h"
#include "services/frame/testkit/PrivateBus.h"
#include "services/scan/HwScanControl.h"
#include "services/scan/QdteScanEngine.h"
#include "services/scan/ScanConfiguration.h"
#include "services/scan/ScanWorker.h"

namespace {

namespace fs = std::filesystem;
using svcframe::testing::ChildProcess;
using svcframe::testing::PrivateBus;

// How often a start refused while the previous run ends is tried again, 1 ms apart.
constexpr int kStartTries = 10000;

class Client final : public sdbus::ProxyInterfaces<org::harrowind::IHwScanControl_proxy> {
 public:
  Client()
      : ProxyInterfaces(sdbus::createSystemBusConnection(), "org.harrowind.HarrowindScanSvc",
                        "/org/harrowind/HwScanControl") {
    registerProxy();
  }
  ~Client() { unregisterProxy(); }

  // One run: its signals counted, the prompt answered without cleaning.
  std::uint64_t Scan(const std::string& path) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      scanned_ = finished_ = false;
      signals_ = 0;
    }
    // The previous run announces its results before it closes the engine and runs the
    // recovery after the scan: until then the service refuses a new run, and that wait
    // belongs to the measured time as the worker's close does.
    for (int tries = 0;; ++tries) {
      try {
        RunContextScanner(path);
        break;
      } catch (const sdbus::Error& error) {
        if (error.getName() != scansvc::kScanRunningError || tries >= kStartTries) throw;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return scanned_; });
    lock.unlock();
    StopScannerWithoutClean();
    lock.lock();
    changed_.wait(lock, [this] { return finished_; });
    return signals_;
  }

 private:
  void Count() { ++signals_; }
  void onCurrentScanItem(const int32_t&, const std::string&) override { Count(); }
  void onThreatDetected(const std::string&, const std::string&, const std::string&, const int32_t&, const int32_t&,
                        const int32_t&) override {
    Count();
  }
  void onScannerResultsReady(const std::string&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Count();
    scanned_ = true;
    changed_.notify_all();
  }
  void onCleanerResultsReady(const std::string&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Count();
    finished_ = true;
    changed_.notify_all();
  }
  void onStartScheduledScan() override { Count(); }
  void onCurrentClean(const std::string&) override { Count(); }
  void onQurantinedItem(const std::string&) override { Count(); }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool scanned_ = false, finished_ = false;
  std::atomic<std::uint64_t> signals_{0};
};

struct World {
  GeneratedTree tree;
  std::unique_ptr<HostProgram> host;
  std::string program;  // host path of C:\Harrowind
  std::unique_ptr<PrivateBus> bus;
  std::unique_ptr<ChildProcess> service;
  double hostRate = 0;
  double workerRate = 0;
};

// The worker's events, counted; the prompt is answered without cleaning.
class CountingEvents final : public scansvc::IScanEvents {
 public:
  scansvc::ScanWorker* worker = nullptr;
  std::uint64_t events = 0;
  void NotifyCurrentScanItem(int, const std::string&) override { ++events; }
  void NotifyThreatDetected(const scansvc::ScanThreatNotice&) override { ++events; }
  void NotifyCleanerResultsReady(const std::string&) override { ++events; }
  void NotifyScannerResultsReady(const std::string&) override {
    ++events;
    worker->StopScannerWithoutClean();
  }
  void NotifyStartScheduledScan() override { ++events; }
  void NotifyCurrentClean(const std::string&) override { ++events; }
  void NotifyQurantinedItem(const std::string&) override { ++events; }
};

// No settings: the context scan then prompts, as the shipped settings make it.
class NoProfiles final : public scansvc::IScanProfiles {
 public:
  std::optional<scansvc::ScanProfile> Load(int) override { return std::nullopt; }
};

int RunHost(World& w) {
  ChildProcess host(w.host->Args(w.tree.root + "/c/Tree"), {{"HARROWIND_MACHINE", w.tree.root}});
  std::string line;
  while (host.ReadLine(line, std::chrono::minutes(10))) {
  }
  const int status = host.Wait(std::chrono::minutes(1));
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ServiceOnBus(const World& w) {
  ChildProcess query({"/usr/bin/dbus-send", "--bus=" + w.bus->Address(), "--print-reply", "--dest=org.freedesktop.DBus",
                      "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                      "string:org.harrowind.HarrowindScanSvc"});
  return query.WaitForLine("boolean true");
}

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "scan_service_bench: %s\n", what);
  std::abort();
}

World& TheWorld() {
  static World world = [] {
    World w;
    w.tree = MakeGeneratedTree("hw-svc-bench", "Harrowind/Definitions");
    w.host = std::make_unique<HostProgram>(w.tree, LURCA_LIBRARY, HWSCAN);
    w.program = w.host->folder;
    fs::copy_file(SCAN_SERVICE, w.program + "/HarrowindScanSvc");
    fs::copy_file(SHIPPED_SCAN_SETTINGS, w.program + "/HwScanConfig.xml");
    if (RunHost(w) > 1) Die("hwscan failed");  // also the core's first start, which compiles the definitions
    w.bus = std::make_unique<PrivateBus>();
    if (!w.bus->Running()) Die("no private bus");
    setenv("DBUS_SYSTEM_BUS_ADDRESS", w.bus->Address().c_str(), 1);
    // Registered as a service, it stays while the host's runs go on.
    ChildProcess registration({w.program + "/HarrowindScanSvc", "/Service"}, {{"HARROWIND_MACHINE", w.tree.root}});
    if (registration.Wait() != 0) Die("the service did not register");
    w.service = std::make_unique<ChildProcess>(std::vector<std::string>{w.program + "/HarrowindScanSvc"},
                                               std::map<std::string, std::string>{{"HARROWIND_MACHINE", w.tree.root}});
    for (int i = 0; i < 100 && !ServiceOnBus(w); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!ServiceOnBus(w)) Die("the service is not on the bus");
    return w;
  }();
  return world;
}

void Report(benchmark::State& state, const World& w, double seconds) {
  state.counters["files/s"] =
      static_cast<double>(w.tree.hostFiles.size()) * static_cast<double>(state.iterations()) / seconds;
}

void BM_Host(benchmark::State& state) {
  World& w = TheWorld();
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (RunHost(w) > 1) state.SkipWithError("hwscan failed");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  w.hostRate = static_cast<double>(state.iterations()) / seconds;
  Report(state, w, seconds);
}

void BM_Worker(benchmark::State& state) {
  World& w = TheWorld();
  setenv("HARROWIND_MACHINE", w.tree.root.c_str(), 1);
  scansvc::QdteScanEngine engine;
  NoProfiles profiles;
  CountingEvents events;
  scansvc::ScanWorker worker(engine, profiles, events, "C:\\Harrowind");
  events.worker = &worker;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!worker.StartScanWorker(scansvc::kContextScan, "C:\\Tree")) state.SkipWithError("no start");
    while (worker.Running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  w.workerRate = static_cast<double>(state.iterations()) / seconds;
  Report(state, w, seconds);
  state.counters["events"] = static_cast<double>(events.events) / static_cast<double>(state.iterations());
}

void BM_Service(benchmark::State& state) {
  World& w = TheWorld();
  Client client;
  double seconds = 0;
  std::uint64_t signals = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    signals = client.Scan("C:\\Tree");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  Report(state, w, seconds);
  state.counters["signals"] = static_cast<double>(signals);
  const double rate = static_cast<double>(state.iterations()) / seconds;
  if (w.hostRate > 0) state.counters["x_host"] = rate / w.hostRate;
  if (w.workerRate > 0) state.counters["x_worker"] = rate / w.workerRate;
}

}  // namespace

BENCHMARK(BM_Host)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Worker)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Service)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TheWorld();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  World& w = TheWorld();
  w.service->Signal(SIGTERM);
  w.service->Wait();
  w.service.reset();
  w.bus.reset();
  std::error_code ignored;
  fs::remove_all(w.tree.root, ignored);
  return 0;
}
