#include "platform/testkit/ThreadState.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/testkit/WaitUntil.h"

pid_t ThisThread() { return ::gettid(); }

bool WaitAsleep(pid_t thread) {
  const std::string path = "/proc/self/task/" + std::to_string(thread) + "/stat";
  bool ended = false;
  const bool asleep = hwtest::WaitUntil([&] {
    std::ifstream stat(path);
    std::string text;
    if (!std::getline(stat, text)) return ended = true;
    // "tid (name) S ...": the name may hold spaces and parentheses.
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
  });
  return asleep && !ended;
}

int ThreadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  }
  return -1;
}
