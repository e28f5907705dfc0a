#include "drivers/qdapifsm/testkit/FanotifyMarks.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace qdapifsm::testing {

int FanotifyMarkCount() {
  int count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fdinfo", error)) {
    std::ifstream info(entry.path());
    for (std::string line; std::getline(info, line);) {
      // "fanotify ino:... mask:..." and the like, one a mark; the group's own line has no mask.
      if (line.rfind("fanotify ", 0) == 0 && line.find(" mask:") != std::string::npos) ++count;
    }
  }
  return count;
}

}  // namespace qdapifsm::testing
