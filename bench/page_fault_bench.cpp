// What a page fault costs this machine, alone and with one process a core faulting at once.
// A scan process pays one for every page it first writes (a fresh page, or a page it shares
// with the parent it was forked from), so this is the floor under what the forked scan
// processes of parallel_scan_bench spend beyond one process. The baseline is the same pages
// made by one madvise(MADV_POPULATE_WRITE) call in the same process: the same memory work,
// without a trap for each page.
//
// Times are the processor time each process spent (its own, user and system), not the
// clock's: on a busy machine a process waiting for a processor would otherwise count the
// wait as fault time.
//
// Counters: touch_us and populate_us (processor microseconds a page, the processes' mean),
// x_populate (touch over populate), load1_start and load1 (the machine's load average when
// the case began and ended).
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstddef>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

namespace {

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

constexpr std::size_t kBytes = 16u << 20;
constexpr std::size_t kPage = 4096;
constexpr std::size_t kPages = kBytes / kPage;

char* Map() {
  void* at = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return at == MAP_FAILED ? nullptr : static_cast<char*>(at);
}

// This thread's processor time (the process has no other), in microseconds.
double ProcessorMicroseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

double MicrosecondsAPage(double since) { return (ProcessorMicroseconds() - since) / static_cast<double>(kPages); }

// Writes every page of `touched` one by one and populates `populated` in one call; both
// fresh, or both shared with the parent (copy on write). {-1, -1} when the call is refused.
std::pair<double, double> TouchAndPopulate(char* touched, char* populated) {
  double start = ProcessorMicroseconds();
  for (std::size_t i = 0; i < kBytes; i += kPage) touched[i] = 1;
  const double touch = MicrosecondsAPage(start);
  start = ProcessorMicroseconds();
  if (::madvise(populated, kBytes, MADV_POPULATE_WRITE) != 0) return {-1, -1};
  return {touch, MicrosecondsAPage(start)};
}

// One process (fresh pages) or a child of one (copy on write) in each of `processes`, all at
// once; the mean of their figures, or {-1, -1} when one failed.
std::pair<double, double> RunAtOnce(unsigned processes, bool copyOnWrite) {
  std::vector<std::pair<pid_t, int>> children;
  for (unsigned p = 0; p < processes; ++p) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      char* touched = Map();
      char* populated = Map();
      std::pair<double, double> figures{-1, -1};
      if (touched != nullptr && populated != nullptr) {
        if (copyOnWrite) {
          // The pages are the parent's before the fork, as a forked scan process finds them.
          std::fill(touched, touched + kBytes, 2);
          std::fill(populated, populated + kBytes, 2);
          const pid_t child = ::fork();
          if (child == 0) {
            figures = TouchAndPopulate(touched, populated);
            _exit(::write(fds[1], &figures, sizeof figures) == sizeof figures ? 0 : 1);
          }
          int status = 0;
          _exit(child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : 1);
        }
        figures = TouchAndPopulate(touched, populated);
      }
      _exit(::write(fds[1], &figures, sizeof figures) == sizeof figures ? 0 : 1);
    }
    ::close(fds[1]);
    children.emplace_back(pid, fds[0]);
  }
  double touch = 0, populate = 0;
  bool failed = false;
  for (const auto& [pid, fd] : children) {
    std::pair<double, double> figures{-1, -1};
    failed = failed || ::read(fd, &figures, sizeof figures) != sizeof figures || figures.first < 0;
    ::close(fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    touch += figures.first;
    populate += figures.second;
  }
  if (failed) return {-1, -1};
  return {touch / processes, populate / processes};
}

double Load() {
  double load[1] = {0};
  return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

// The processors this process may run on (taskset's), at least one.
unsigned Processors() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

void Run(benchmark::State& state, bool copyOnWrite) {
  const double loadAtStart = Load();
  const unsigned processes = state.range(0) == 0 ? Processors() : static_cast<unsigned>(state.range(0));
  double touch = 0, populate = 0;
  for (auto _ : state) {
    const auto [t, p] = RunAtOnce(processes, copyOnWrite);
    if (t < 0) {
      state.SkipWithError("a process could not map or populate its pages (MADV_POPULATE_WRITE needs Linux 5.14)");
      return;
    }
    touch += t;
    populate += p;
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["processes"] = processes;
  state.counters["touch_us"] = touch / runs;
  state.counters["populate_us"] = populate / runs;
  state.counters["x_populate"] = touch / populate;
  state.counters["load1_start"] = loadAtStart;
  state.counters["load1"] = Load();
}

// Range: processes at once; 0 is one for each processor this process may run on.
void BM_FreshPages(benchmark::State& state) { Run(state, false); }
BENCHMARK(BM_FreshPages)->Arg(1)->Arg(0)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_CopyOnWritePages(benchmark::State& state) { Run(state, true); }
BENCHMARK(BM_CopyOnWritePages)->Arg(1)->Arg(0)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
