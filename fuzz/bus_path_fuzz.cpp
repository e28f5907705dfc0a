// Paths callers send over the bus: any host name crosses as text the bus takes and comes
// back byte for byte, and any text a caller sends becomes a drive path or the bus error,
// never anything else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sdbus-c++/sdbus-c++.h>
#include <string>

#include "fuzz/FuzzMachine.h"
#include "services/frame/BusPath.h"
#include "services/frame/BusText.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

const std::string& MachineDrive() {
  static const FuzzMachine machine("hw-fuzz-bus-path");
  static const std::string drive = machine.Drive();
  return drive;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string bus = svcframe::HostPathToBus(input);
  Check(svcframe::RepairUtf8(bus) == bus);
  Check(svcframe::HostPathFromBus(bus) == input);

  for (const std::string& sent : {svcframe::RepairUtf8(input), MachineDrive() + "/" + bus}) {
    try {
      const std::string machine = svcframe::MachinePathFromBus("Fuzz", sent);
      Check(machine.size() >= 3 && (machine[1] == ':' || machine.rfind("\\\\", 0) == 0));
      Check(machine.find('\0') == std::string::npos && machine.find("\xEF\x80\x80") == std::string::npos);
    } catch (const sdbus::Error& error) {
      Check(error.getName() == svcframe::kPathNotAbsoluteError || error.getName() == svcframe::kPathOnNoDriveError);
    }
  }
  return 0;
}
