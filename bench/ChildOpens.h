// Opens timed in a child program: a process of the benchmark's own would be trusted by the
// protection filter (it is the filter's host), so its opens would never be asked about.
#pragma once

#include <string>
#include <vector>

// Seconds a child program takes to open and close count of the files, round robin, on the
// clock and on its processor; -1 when the child cannot be made.
struct OpenTimes {
  double seconds = -1;
  double cpuSeconds = -1;
};
OpenTimes ChildOpens(const std::vector<std::string>& paths, int count);
