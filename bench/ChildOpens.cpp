#include "bench/ChildOpens.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

double ChildOpens(const std::vector<std::string>& paths, int count) {
  int out[2];
  if (paths.empty() || pipe(out) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
      const int fd = open(paths[static_cast<std::size_t>(i) % paths.size()].c_str(), O_RDONLY);
      if (fd >= 0) close(fd);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    (void)!write(out[1], &seconds, sizeof seconds);
    _exit(0);
  }
  close(out[1]);
  double seconds = -1;
  (void)!read(out[0], &seconds, sizeof seconds);
  close(out[0]);
  waitpid(child, nullptr, 0);
  return seconds;
}
