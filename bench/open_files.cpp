// The opener the benchmarks time: reads paths (one a line) from its input, then opens and
// closes COUNT of them round robin and prints the seconds that took, on the clock and on
// the processor (the latter is what the opens cost this process, however loaded the
// machine; a wait on a listener's answer shows in the former only). A program of its own,
// so that the process measured is no copy of the benchmark's many threads.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const long count = std::strtol(argv[1], nullptr, 10);
  std::vector<std::string> paths;
  for (std::string line; std::getline(std::cin, line);) paths.push_back(line);
  if (paths.empty() || count <= 0) return 2;
  const auto cpu = [] {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
  };
  const double cpuStart = cpu();
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < count; ++i) {
    const int fd = open(paths[static_cast<std::size_t>(i) % paths.size()].c_str(), O_RDONLY);
    if (fd >= 0) close(fd);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.9f %.9f\n", seconds, cpu() - cpuStart);
  return 0;
}
