// The mounts at or below a drive's folder, from the kernel's mount table of this
// process's namespace (/proc/self/mountinfo), and which of them keep files.
#pragma once

#include <istream>
#include <string>
#include <vector>

namespace qdapifsm {

struct ApMount {
  std::string below;  // the path under the folder, "" for the folder itself
  std::string type;   // the file system type
};

// In the table's order; a mount over another at the same place comes after it.
std::vector<ApMount> ApMountsBelow(std::istream& table, const std::string& folder);

// A type that keeps files and where permission events work. The kernel's own (proc,
// sysfs, cgroup ...), device and network or user-space file systems are not: a verdict
// there may wait on the very process that gives it.
bool ApHoldsFiles(const std::string& type);

}  // namespace qdapifsm
