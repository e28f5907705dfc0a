#include "tools/hwscan/ProtectionRecords.h"

#include <chrono>
#include <sdbus-c++/sdbus-c++.h>

namespace hwscan {

std::optional<std::vector<std::string>> ProtectionQuarantineRecords() {
  try {
    const auto connection = sdbus::createSystemBusConnection();
    const auto proxy =
        sdbus::createProxy(*connection, "org.harrowind.HarrowindAPSvc", "/org/harrowind/HwQuarantineControl");
    std::vector<std::string> records;
    proxy->callMethod("GetQurantinedRecords")
        .onInterface("org.harrowind.IHwQuarantineControl")
        .withTimeout(std::chrono::seconds(5))
        .storeResultsTo(records);
    return records;
  } catch (const sdbus::Error&) {
    return std::nullopt;
  }
}

}  // namespace hwscan
