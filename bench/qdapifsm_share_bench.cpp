// The filter's readers under an exhaustion attack: one user (nobody) keeps 32 opens of its
// own files asked about at once, each held 100 ms by its verdict (a slow scan's stand-in),
// while another user (root, in a child process) opens files one after another, each asked
// about. Each iteration times the same opens with no flood first, the baseline, then with
// the flood: the other user's latency percentiles, its opens refused, and their ratios to
// the baseline. The second benchmark has two users flood at once, 16 opens each, each held
// a second (longer than a reader's step), while a third user (root) opens its files. Needs
// root.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/PrivateMounts.h"
#include "drivers/qdapifsm/ApDriver.h"
#include "drivers/qdapifsm/posix/ApFanotifySource.h"
#include "platform/machine.h"

namespace {

using namespace qdapifsm;
namespace fs = std::filesystem;

constexpr int kOpens = 400;        // the other user's, per pass
constexpr int kFlooders = 32;      // the flooding user's processes, each with one open at a time
constexpr int kSlowMs = 100;       // what each flooding open's verdict takes
constexpr uid_t kFlooder = 65534;  // nobody
// Two users flooding: each one's processes, what each of their opens' verdicts takes, and
// the third user's opens per pass (fewer: before the readers yielded, each waited for a
// flooding scan to end).
constexpr int kLongFlooders = 16;
constexpr int kLongMs = 1000;
constexpr int kThirdOpens = 100;
constexpr uid_t kSecondFlooder = 65533;
static_assert(kThirdOpens <= kOpens, "the third user opens some of the other files");

struct Machine {
  Machine() {
    root = fs::temp_directory_path() / ("qdapifsm_share_bench_" + std::to_string(getpid()));
    fs::create_directories(root);
    fs::permissions(root, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    std::ofstream(root / "drives") << "C: " << (root / "c").string() << "\nZ: / type=remote\n";
    platform::SetMachineRoot(root.string());
    mounted = MountPrivateFolder((root / "c").string());
    for (int i = 0; i < kOpens; ++i) {
      other.push_back((root / "c" / ("other" + std::to_string(i) + ".txt")).string());
      std::ofstream(other.back()) << "clean";
    }
    for (int i = 0; i < kFlooders; ++i) {
      flood.push_back((root / "c" / ("flood" + std::to_string(i) + ".txt")).string());
      std::ofstream(flood.back()) << "slow";
      chmod(flood.back().c_str(), 0644);
    }
    for (int i = 0; i < kLongFlooders; ++i) {
      for (std::vector<std::string>* files : {&longFirst, &longSecond}) {
        files->push_back(
            (root / "c" / ("long" + std::to_string(files == &longFirst ? i : kLongFlooders + i) + ".txt")).string());
        std::ofstream(files->back()) << "long";
        chmod(files->back().c_str(), 0644);
      }
    }
  }
  ~Machine() {
    UnmountPrivateFolder((root / "c").string());
    fs::remove_all(root);
  }
  fs::path root;
  std::vector<std::string> other, flood, longFirst, longSecond;
  bool mounted = false;
};

Machine& TheMachine() {
  static Machine machine;
  return machine;
}

// Answers in the reader's own thread, as the protection library does: a flooding file's
// verdict takes kSlowMs, a long one's kLongMs; nothing is kept, so every open is asked about.
struct SlowForFlood : ApPortChannel {
  NTSTATUS Send(const void* message, std::size_t size, ApPortReply* reply, std::int64_t) override {
    if (reply == nullptr) return STATUS_SUCCESS;
    // The path is UTF-16 in the notification: "flood" shows as f\0l\0o\0o\0d.
    static const char kFlood[] = {'f', 0, 'l', 0, 'o', 0, 'o', 0, 'd', 0};
    static const char kLong[] = {'l', 0, 'o', 0, 'n', 0, 'g', 0};
    const auto* bytes = static_cast<const char*>(message);
    if (std::search(bytes, bytes + size, kFlood, kFlood + sizeof kFlood) != bytes + size) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kSlowMs));
    } else if (std::search(bytes, bytes + size, kLong, kLong + sizeof kLong) != bytes + size) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kLongMs));
    }
    *reply = ApPortReply{0, AP_VERDICT_ALLOW, 0, AP_REPLY_NO_CACHE};
    return STATUS_SUCCESS;
  }
};

struct Protection {
  Protection() : source(driver) {
    driver.Load();
    source.Start();
    driver.PortConnect(&channel);
    const ApPortCommand on{AP_CMD_SET_MONITOR, 0, AP_MONITOR_FILE, 1, {}};
    driver.PortMessage({.input = &on, .inputLength = kApCommandArgumentSize});
  }
  ~Protection() { source.Stop(); }
  SlowForFlood channel;
  ApDriver driver{SteadyClock()};
  ApFanotifySource source;
};

// Processes of a flooding user, each opening its file again and again until killed.
struct Flood {
  explicit Flood(const std::vector<std::string>& files, uid_t user = kFlooder) {
    for (const std::string& file : files) {
      const pid_t pid = fork();
      if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(user, user, user) != 0 || setresuid(user, user, user) != 0) {
          _exit(1);
        }
        for (;;) {
          const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
          if (fd >= 0) close(fd);
        }
      }
      if (pid > 0) pids.push_back(pid);
    }
  }
  ~Flood() {
    for (const pid_t pid : pids) kill(pid, SIGKILL);
    for (const pid_t pid : pids) waitpid(pid, nullptr, 0);
  }
  std::vector<pid_t> pids;
};

// The other user's opens, one after another in a child process (the benchmark's own are
// trusted): each one's microseconds, negative when it was refused.
std::vector<double> OtherOpens(const std::vector<std::string>& files) {
  int out[2];
  if (pipe(out) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    for (const std::string& file : files) {
      timespec start{}, end{};
      clock_gettime(CLOCK_MONOTONIC, &start);
      const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
      clock_gettime(CLOCK_MONOTONIC, &end);
      if (fd >= 0) close(fd);
      double us =
          static_cast<double>(end.tv_sec - start.tv_sec) * 1e6 + static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e3;
      if (fd < 0) us = -us;
      if (write(out[1], &us, sizeof us) != static_cast<ssize_t>(sizeof us)) _exit(1);
    }
    _exit(0);
  }
  close(out[1]);
  std::vector<double> times;
  double us = 0;
  while (pid > 0 && read(out[0], &us, sizeof us) == static_cast<ssize_t>(sizeof us)) times.push_back(us);
  close(out[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return times;
}

struct Latencies {
  std::vector<double> us;
  long refused = 0;
  void Add(const std::vector<double>& pass) {
    for (const double value : pass) {
      if (value < 0) ++refused;
      us.push_back(value < 0 ? -value : value);
    }
  }
  double Percentile(double p) {
    if (us.empty()) return 0;
    std::sort(us.begin(), us.end());
    return us[std::min(us.size() - 1, static_cast<std::size_t>(p * static_cast<double>(us.size())))];
  }
};

// Each iteration: the opens with no flood, then the floods begin and, once they hold the
// readers, the same opens again, timed; then the floods end and their last opens are judged.
// slowMs: what each flooding open's verdict takes.
void TimeUnderFloods(benchmark::State& state, const std::vector<std::string>& opens,
                     const std::vector<std::pair<const std::vector<std::string>*, uid_t>>& floods, int slowMs) {
  if (geteuid() != 0) return state.SkipWithError("needs root (fanotify permission events, another user)");
  if (!TheMachine().mounted) return state.SkipWithError("the drive could not be mounted in a namespace of its own");
  Protection protection;
  Latencies flooded, baseline;
  for (auto _ : state) {
    baseline.Add(OtherOpens(opens));
    std::vector<std::unique_ptr<Flood>> running;
    for (const auto& [files, user] : floods) running.push_back(std::make_unique<Flood>(*files, user));
    // The floods' opens come to hold the readers.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * slowMs));
    const auto start = std::chrono::steady_clock::now();
    flooded.Add(OtherOpens(opens));
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    // The floods' last opens are judged out before the next baseline: those waiting, by
    // the readers there are at least.
    std::size_t processes = 0;
    for (const std::unique_ptr<Flood>& flood : running) processes += flood->pids.size();
    running.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(slowMs) * (static_cast<int>(processes) / kLiveReaders + 2));
  }
  const double base50 = baseline.Percentile(0.5), base99 = baseline.Percentile(0.99);
  state.counters["p50_us"] = flooded.Percentile(0.5);
  state.counters["p99_us"] = flooded.Percentile(0.99);
  state.counters["max_us"] = flooded.Percentile(1.0);
  state.counters["refused"] = static_cast<double>(flooded.refused);
  state.counters["no_flood_p50_us"] = base50;
  state.counters["no_flood_p99_us"] = base99;
  state.counters["no_flood_refused"] = static_cast<double>(baseline.refused);
  state.counters["ratio_p50"] = base50 > 0 ? flooded.Percentile(0.5) / base50 : 0;
  state.counters["ratio_p99"] = base99 > 0 ? flooded.Percentile(0.99) / base99 : 0;
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(opens.size()));
}

void BM_OtherUsersOpens_UnderFlood(benchmark::State& state) {
  TimeUnderFloods(state, TheMachine().other, {{&TheMachine().flood, kFlooder}}, kSlowMs);
}

// Two users' slow opens fill every reader between them: the third user's opens wait only
// for a reader's step, not for their scans.
void BM_ThirdUsersOpens_UnderTwoFloods(benchmark::State& state) {
  const std::vector<std::string> opens(TheMachine().other.begin(), TheMachine().other.begin() + kThirdOpens);
  TimeUnderFloods(state, opens, {{&TheMachine().longFirst, kFlooder}, {&TheMachine().longSecond, kSecondFlooder}},
                  kLongMs);
}

}  // namespace

BENCHMARK(BM_OtherUsersOpens_UnderFlood)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ThirdUsersOpens_UnderTwoFloods)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
