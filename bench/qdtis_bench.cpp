// 200 MB over loopback TCP in a network namespace of its own: once through the network
// filter's live source with a client that passes every segment unchanged, once with no
// queue rule. Needs root (or user namespaces) and netfilter queues.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "drivers/qdtis/posix/TisNfqueueSource.h"
#include "drivers/qdtis/tests/TisNamespace.h"

namespace {

using namespace qdtis;

// Read once at start-up: HW_BENCH_BYTES as a decimal count, otherwise 200u << 20 = 209,715,200
// bytes. Text without digits gives 0, and a transfer of nothing then counts as complete.
const std::size_t kBytes =
    std::getenv("HW_BENCH_BYTES") ? std::strtoull(std::getenv("HW_BENCH_BYTES"), nullptr, 10) : 200u << 20;
constexpr std::uint16_t kQueue = 9;

// Sends kBytes from one loopback socket to another; true when all arrived.
bool Transfer(std::uint16_t* serverPortOut = nullptr, std::atomic<std::uint16_t>* portReady = nullptr) {
  const int server = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(server, 1);
  // The bind asked for port 0, so the kernel chose the port. It is read back here because both the
  // caller and the sending thread need it.
  socklen_t length = sizeof address;
  ::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length);
  if (serverPortOut) *serverPortOut = address.sin_port;
  // A handshake through one atomic: the port goes out nonzero, in network byte order, and the
  // caller stores 0 when it is ready. The sender does not exist until then, so no connection can
  // begin before the filter has its entry.
  if (portReady) {
    portReady->store(address.sin_port);
    while (portReady->load() != 0) std::this_thread::yield();  // the caller watches the port first
  }
  // Sending needs a thread of its own: this one must accept and drain, or send would block for
  // good once the socket buffers were full.
  std::thread sender([address] {
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    std::vector<char> chunk(1 << 16, 'x');
    std::size_t sent = 0;
    while (sent < kBytes) {
      // send may take less than it was offered, so sent grows by what it returned. At the default
      // size the data makes 3,200 full chunks of 65,536 bytes.
      const ssize_t n = ::send(client, chunk.data(), std::min(chunk.size(), kBytes - sent), 0);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::close(client);
  });
  const int accepted = ::accept(server, nullptr, nullptr);
  std::vector<char> buffer(1 << 16);
  std::size_t received = 0;
  // The sender's close ends the loop with 0 and an error ends it with -1; the byte count then
  // tells a full transfer from a short one.
  for (;;) {
    const ssize_t n = ::recv(accepted, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    received += static_cast<std::size_t>(n);
  }
  sender.join();
  ::close(accepted);
  ::close(server);
  return received == kBytes;
}

// Takes every record and answers it so that everything passes unchanged.
class PassThroughClient {
 public:
  // Events are started before the handles are fetched, and the section is mapped before Take can
  // read it. The threads start in the body, when quit_ is already initialized.
  explicit PassThroughClient(TisDriver& driver) : driver_(driver) {
    Call(IOCTL_QDTIS_START_EVENTS);
    Call(IOCTL_QDTIS_SIGNAL_INC);
    std::uint64_t viewAddress;
    driver_.Events().SharedHandles(section_, low_, high_, viewAddress);
    view_ = static_cast<std::uint8_t*>(::mmap(nullptr, kSectionBytes, PROT_READ, MAP_SHARED, section_, 0));
    // This call runs on its own thread, so the constructor does not wait for it; the destructor
    // stops events before joining.
    reader_ = std::thread([this] {
      const std::uint32_t slot = 0;
      Call(IOCTL_QDTIS_RELEASE_SLOT, &slot, 4);
    });
    taker_ = std::thread([this] { Take(); });
  }
  // The view is unmapped only after both threads are joined, because Take copies from it.
  ~PassThroughClient() {
    Call(IOCTL_QDTIS_STOP_EVENTS);
    quit_ = true;
    reader_.join();
    taker_.join();
    ::munmap(const_cast<std::uint8_t*>(view_), kSectionBytes);
  }

 private:
  void Call(std::uint32_t code, const void* in = nullptr, std::size_t size = 0) {
    std::size_t returned;
    driver_.DeviceControl(code, in, size, nullptr, 0, returned);
  }
  // One round: wait for low_, copy the record out of the shared section, signal high_, then send
  // the verdict from the private copy.
  void Take() {
    std::vector<std::uint8_t> record(kSectionBytes);
    while (!quit_) {
      // The 10 ms limit lets the loop notice quit_ when no records come.
      pollfd p{low_, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      std::uint64_t value;
      if (::read(low_, &value, sizeof value) != sizeof value) continue;
      TisSectionHeader header;
      std::memcpy(&header, view_, sizeof header);
      // Bounds the copy to what follows the header, within both the mapping and the buffer.
      const std::size_t length = std::min<std::size_t>(header.RecordLength, kSectionBytes - sizeof header);
      std::memcpy(record.data(), view_ + sizeof header, length);
      const std::uint64_t one = 1;
      (void)::write(high_, &one, sizeof one);
      TisEventRecord head;
      std::memcpy(&head, record.data(), sizeof head);
      if (head.Kind == kKindData) {
        // The verdict is the event itself: 112 bytes plus the same data.
        Call(IOCTL_QDTIS_SET_VERDICT, record.data(), kVerdictBytes + head.Data.DataLength);
      } else {
        // Other kinds are answered with the fixed part alone, with no data after it.
        Call(IOCTL_QDTIS_SET_VERDICT, record.data(), kVerdictBytes);
      }
    }
  }

  TisDriver& driver_;
  int section_ = -1, low_ = -1, high_ = -1;
  const std::uint8_t* view_ = nullptr;
  std::thread reader_, taker_;
  std::atomic<bool> quit_{false};
};

void BM_LoopbackNoQueue(benchmark::State& state) {
  // EnterNamespace returns an empty string on success.
  if (!qdtis::testing::EnterNamespace().empty())
    return state.SkipWithError("no network namespace (needs root or user namespaces)");
  for (auto _ : state)
    if (!Transfer()) state.SkipWithError("transfer incomplete");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
// Real time is measured because much of the work happens outside the benchmark's thread.
BENCHMARK(BM_LoopbackNoQueue)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_LoopbackThroughFilter(benchmark::State& state) {
  if (!qdtis::testing::EnterNamespace().empty())
    return state.SkipWithError("no network namespace (needs root or user namespaces)");
  TisNfqueueSource source;
  TisDriver driver(qdapifsm::SteadyClock(), source);
  // The queue gets its listener before the rule sends packets to it; by default netfilter drops
  // packets queued to a number nobody listens on.
  if (!source.Start(driver, kQueue)) return state.SkipWithError("netfilter queues are not available");
  if (!qdtis::testing::AddQueueRule(kQueue)) return state.SkipWithError("iptables cannot add the NFQUEUE rule");
  {
    // The inner block ends the client, joining its threads, while the driver and source it uses
    // still exist.
    PassThroughClient client(driver);
    std::size_t returned;
    for (auto _ : state) {
      std::atomic<std::uint16_t> port{0};
      std::thread watcher([&] {
        while (port.load() == 0) std::this_thread::yield();
        // Only the sending side's endpoint: its remote port is the server's.
        const QdTisEntry entry{1, 0, 2, 0, port.load(), 0};
        driver.DeviceControl(IOCTL_QDTIS_ADD_ENTRY, &entry, sizeof entry, nullptr, 0, returned);
        driver.DeviceControl(IOCTL_QDTIS_ENABLE, nullptr, 0, nullptr, 0, returned);
        // Releases Transfer, which has been spinning on this value; storing 0 any earlier would
        // let the connection start before the entry was added and enabled.
        port = 0;
      });
      const bool ok = Transfer(nullptr, &port);
      watcher.join();
      if (!ok) state.SkipWithError("transfer incomplete");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
  }
  qdtis::testing::RemoveQueueRules();
}
BENCHMARK(BM_LoopbackThroughFilter)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
