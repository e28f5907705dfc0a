// Hostile mount tables through the mount reader: whatever a table holds (names with any
// byte, lines cut short, escapes at the end), each mount read lies at or below the folder
// asked about, and nothing reads past a line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "drivers/qdapifsm/posix/ApMounts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const char* folder : {"/", "/srv", "/srv/"}) {
    std::istringstream table(text);
    for (const qdapifsm::ApMount& mount : qdapifsm::ApMountsBelow(table, folder)) {
      const std::string base = folder[1] == '\0' ? "/" : "/srv";
      const bool under =
          mount.below.empty() ? mount.point == base : mount.point == (base == "/" ? "/" : base + "/") + mount.below;
      if (!under) std::abort();
      static_cast<void>(qdapifsm::ApWatchedBelow(mount, qdapifsm::ApOwnerFromOptions(mount)));
      static_cast<void>(qdapifsm::ApUnwatchedBelow(mount, qdapifsm::ApOwnerFromOptions(mount)));
    }
  }
  return 0;
}
