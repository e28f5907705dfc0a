// The filter alone: opens in a watched drive with file monitoring on, each pass timed back
// to back with its baseline over a twin folder: cached clean files beside the same opens
// unwatched, and files asked about over the port's socket, answered by a trivial client,
// beside a bare fanotify listener that allows everything. The opens come from a child
// program (the benchmark's own process is trusted). Needs root.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BareListener.h"
#include "bench/ChildOpens.h"
#include "bench/PairedTimes.h"
#include "bench/PrivateMounts.h"
#include "drivers/qdapifsm/ApDriver.h"
#include "drivers/qdapifsm/posix/ApFanotifySource.h"
#include "drivers/qdapifsm/posix/ApSocketPort.h"
#include "platform/machine.h"

namespace {

using namespace qdapifsm;
namespace fs = std::filesystem;

constexpr int kFiles = 10000;

// A machine whose C: (a file system of its own) holds kFiles small files; "twin" (another)
// as many like files on no drive of the machine.
struct Machine {
  Machine() {
    root = fs::temp_directory_path() / ("qdapifsm_bench_" + std::to_string(getpid()));
    fs::create_directories(root);
    std::ofstream(root / "drives") << "C: " << (root / "c").string() << "\nZ: / type=remote\n";
    platform::SetMachineRoot(root.string());
    watched = MountFolderOfFiles((root / "c").string(), kFiles, "clean", mounted);
    twins = MountFolderOfFiles((root / "twin").string(), kFiles, "clean", mounted);
  }
  ~Machine() {
    UnmountPrivateFolder((root / "c").string());
    UnmountPrivateFolder((root / "twin").string());
    fs::remove_all(root);
  }
  fs::path root;
  std::vector<std::string> watched, twins;
  bool mounted = true;
};

Machine& TheMachine() {
  static Machine machine;
  return machine;
}

bool Root(benchmark::State& state) {
  if (geteuid() != 0) {
    state.SkipWithError("needs root (fanotify permission events)");
    return false;
  }
  if (!TheMachine().mounted) {
    state.SkipWithError("the drive could not be mounted in a namespace of this process");
    return false;
  }
  return true;
}

// A client that allows everything and asks that nothing be cached: one thread, one
// receive and one send a notification.
struct TrivialClient {
  explicit TrivialClient(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    struct {
      ApWireHeader header;
      ApPortCommand command;
    } on{{AP_WIRE_COMMAND, 0, 1, 0, 0, 0}, {AP_CMD_SET_MONITOR, 0, AP_MONITOR_FILE, 1, {}}};
    send(fd, &on, sizeof on, MSG_NOSIGNAL);
    thread = std::thread([this] {
      std::vector<char> buffer(kApWireMaxMessage);
      for (;;) {
        const ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
        if (got < static_cast<ssize_t>(sizeof(ApWireHeader))) return;
        ApWireHeader header;
        std::memcpy(&header, buffer.data(), sizeof header);
        if (header.Kind != AP_WIRE_NOTIFICATION || header.Length == 0) continue;
        struct {
          ApWireHeader header;
          ApPortReply body;
        } reply{{AP_WIRE_REPLY, 0, header.MessageId, 0, 0, 0}, {0, AP_VERDICT_ALLOW, 0, AP_REPLY_NO_CACHE}};
        send(fd, &reply, sizeof reply, MSG_NOSIGNAL);
      }
    });
  }
  ~TrivialClient() {
    shutdown(fd, SHUT_RDWR);
    thread.join();
    close(fd);
  }
  int fd = -1;
  std::thread thread;
};

// The driver with its live file source and a client; monitoring on.
struct Protection {
  explicit Protection(bool overSocket) : source(driver) {
    driver.Load();
    source.Start();
    if (overSocket) {
      port = std::make_unique<ApSocketPort>(driver, SteadyClock());
      const std::string path = platform::MachineRoot() + "/" + kApPortName;
      port->Start(path);
      client = std::make_unique<TrivialClient>(path);
      while ((driver.Flags() & AP_FLAG_FILE_MONITOR) == 0) std::this_thread::yield();
    } else {
      driver.PortConnect(&allow);
      const ApPortCommand on{AP_CMD_SET_MONITOR, 0, AP_MONITOR_FILE, 1, {}};
      driver.PortMessage({.input = &on, .inputLength = kApCommandArgumentSize});
    }
  }
  ~Protection() {
    client.reset();
    port.reset();
    source.Stop();
  }
  struct Allow : ApPortChannel {
    NTSTATUS Send(const void*, std::size_t, ApPortReply* reply, std::int64_t) override {
      if (reply != nullptr) {
        ++asked;
        *reply = ApPortReply{0, AP_VERDICT_ALLOW, 0, 0};
      }
      return STATUS_SUCCESS;
    }
    std::atomic<long> asked{0};
  } allow;
  ApDriver driver{SteadyClock()};
  ApFanotifySource source;
  std::unique_ptr<ApSocketPort> port;
  std::unique_ptr<TrivialClient> client;
};

void BM_CachedOpens_Protected(benchmark::State& state) {
  if (!Root(state)) return;
  Protection protection(false);
  ChildOpens(TheMachine().watched, kFiles);  // each file found clean once
  const long askedBefore = protection.allow.asked.load();
  TimeOpensBesideTwins(state, TheMachine().watched, TheMachine().twins, kFiles, "unwatched");
  state.counters["cached"] = static_cast<double>(protection.driver.Cache().Count());
  // Opens that still reached the client: files the cache could not hold.
  state.counters["asked_per_pass"] =
      static_cast<double>(protection.allow.asked.load() - askedBefore) / static_cast<double>(state.iterations());
}

// Every open asked about over the port's socket, answered allow by a client that keeps
// nothing, beside a bare listener's allow over the twin folder.
void BM_UncachedOpens_Protected(benchmark::State& state) {
  if (!Root(state)) return;
  const int count = static_cast<int>(state.range(0));
  Protection protection(true);
  BareListener listener((TheMachine().root / "twin").string());
  TimeOpensBesideTwins(state, TheMachine().watched, TheMachine().twins, count, "bare_listener");
}

}  // namespace

BENCHMARK(BM_CachedOpens_Protected)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_UncachedOpens_Protected)->Arg(2000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
