#include "services/frame/Authority.h"

#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <map>

#include "platform/debug_output.h"

namespace svcframe {

namespace {

constexpr const char* kAuthorityName = "org.freedesktop.PolicyKit1";
constexpr const char* kAuthorityPath = "/org/freedesktop/PolicyKit1/Authority";
constexpr const char* kAuthorityInterface = "org.freedesktop.PolicyKit1.Authority";
constexpr std::uint32_t kAllowUserInteraction = 1;
// An answer without the user is quick; with the user, as long as a caller waits for us.
constexpr std::chrono::seconds kQuickAnswer{5};
constexpr std::chrono::seconds kUserAnswer{25};

}  // namespace

bool PolkitAuthority::Grants(const std::string& busName, std::string_view action, bool interactive) {
  try {
    // A connection of its own: the service's is busy serving the call being decided.
    std::unique_ptr<sdbus::IConnection> connection = sdbus::createSystemBusConnection();
    std::unique_ptr<sdbus::IProxy> authority = sdbus::createProxy(*connection, kAuthorityName, kAuthorityPath);
    // The bus name is the subject polkit resolves itself: no process id that could be reused.
    const sdbus::Struct<std::string, std::map<std::string, sdbus::Variant>> subject{
        "system-bus-name", std::map<std::string, sdbus::Variant>{{"name", sdbus::Variant(busName)}}};
    const std::map<std::string, std::string> details;
    sdbus::Struct<bool, bool, std::map<std::string, std::string>> result;
    authority->callMethod("CheckAuthorization")
        .onInterface(kAuthorityInterface)
        .withTimeout(interactive ? kUserAnswer : kQuickAnswer)
        .withArguments(subject, std::string(action), details, interactive ? kAllowUserInteraction : 0u, std::string())
        .storeResultsTo(result);
    return std::get<0>(result);
  } catch (const sdbus::Error& error) {
    platform::ReportSystemEvent(platform::SystemEventLevel::kError, "No authorisation for " + std::string(action) +
                                                                        ": " + error.getName() + ": " +
                                                                        error.getMessage());
    return false;
  }
}

}  // namespace svcframe
