// Opens in a watched folder with real-time protection on, beside the same opens without
// it: cached clean files beside no listener, and uncached files answered by a trivial
// client over the port beside a bare fanotify listener that allows everything. The opens
// come from a forked child (the benchmark's own process is trusted). Needs root.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/ChildOpens.h"
#include "drivers/qdapifsm/ApDriver.h"
#include "drivers/qdapifsm/posix/ApFanotifySource.h"
#include "drivers/qdapifsm/posix/ApSocketPort.h"
#include "platform/machine.h"

namespace {

using namespace qdapifsm;
namespace fs = std::filesystem;

constexpr int kFiles = 10000;

// A machine whose C: is a folder of kFiles small files.
struct Machine {
  Machine() {
    root = fs::temp_directory_path() / ("qdapifsm_bench_" + std::to_string(getpid()));
    fs::create_directories(root / "c");
    std::ofstream(root / "drives") << "C: " << (root / "c").string() << "\nZ: / type=remote\n";
    platform::SetMachineRoot(root.string());
    // Names as users have them, not a counter: the cache's key spreads a counter badly.
    for (int i = 0; i < kFiles; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "%012llx.txt", static_cast<unsigned long long>((i + 1) * 0x9E3779B97F4A7C15ull));
      const std::string path = (root / "c" / name).string();
      std::ofstream(path) << "clean";
      paths.push_back(path);
    }
  }
  ~Machine() { fs::remove_all(root); }
  fs::path root;
  std::vector<std::string> paths;
};

Machine& TheMachine() {
  static Machine machine;
  return machine;
}

// Seconds a forked child takes to open and close count of the machine's files.
double ChildOpens(int count) { return ::ChildOpens(TheMachine().paths, count); }

bool Root(benchmark::State& state) {
  if (geteuid() == 0) return true;
  state.SkipWithError("needs root (fanotify permission events)");
  return false;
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
      driver.PortMessage(&on, kApCommandArgumentSize, nullptr, 0, nullptr);
    }
  }
  ~Protection() {
    client.reset();
    port.reset();
    source.Stop();
  }
  struct Allow : ApPortChannel {
    NTSTATUS Send(const void*, std::size_t, ApPortReply* reply, std::int64_t) override {
      if (reply != nullptr) *reply = ApPortReply{0, AP_VERDICT_ALLOW, 0, 0};
      return STATUS_SUCCESS;
    }
  } allow;
  ApDriver driver{SteadyClock()};
  ApFanotifySource source;
  std::unique_ptr<ApSocketPort> port;
  std::unique_ptr<TrivialClient> client;
};

void BM_CachedOpens_NoListener(benchmark::State& state) {
  TheMachine();
  for (auto _ : state) state.SetIterationTime(ChildOpens(kFiles));
  state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_CachedOpens_Protected(benchmark::State& state) {
  if (!Root(state)) return;
  TheMachine();
  Protection protection(false);
  ChildOpens(kFiles);  // each file found clean once
  for (auto _ : state) state.SetIterationTime(ChildOpens(kFiles));
  state.SetItemsProcessed(state.iterations() * kFiles);
  state.counters["cached"] = static_cast<double>(protection.driver.Cache().Count());
}

void BM_UncachedOpens_BareListener(benchmark::State& state) {
  if (!Root(state)) return;
  Machine& machine = TheMachine();
  const int group = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
  fanotify_mark(group, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD, (machine.root / "c").c_str());
  std::atomic<bool> stop{false};
  std::thread listener([&] {
    alignas(fanotify_event_metadata) char buffer[8192];
    while (!stop) {
      pollfd fds{group, POLLIN, 0};
      if (poll(&fds, 1, 50) <= 0) continue;
      ssize_t length = read(group, buffer, sizeof buffer);
      for (auto* m = reinterpret_cast<fanotify_event_metadata*>(buffer); FAN_EVENT_OK(m, length);
           m = FAN_EVENT_NEXT(m, length)) {
        const fanotify_response response{m->fd, FAN_ALLOW};
        (void)!write(group, &response, sizeof response);
        close(m->fd);
      }
    }
  });
  for (auto _ : state) state.SetIterationTime(ChildOpens(static_cast<int>(state.range(0))));
  state.SetItemsProcessed(state.iterations() * state.range(0));
  stop = true;
  listener.join();
  close(group);
}

void BM_UncachedOpens_Protected(benchmark::State& state) {
  if (!Root(state)) return;
  TheMachine();
  Protection protection(true);
  for (auto _ : state) state.SetIterationTime(ChildOpens(static_cast<int>(state.range(0))));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_CachedOpens_NoListener)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_CachedOpens_Protected)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_UncachedOpens_BareListener)->Arg(2000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_UncachedOpens_Protected)->Arg(2000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
