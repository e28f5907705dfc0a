#include "clients/uploader/UploadSteps.h"

#include <memory>

#include "platform/debug_output.h"
#include "xml/HwComError.h"
#include "xml/HwMiscSettings.h"
#include "xml/HwProgramFolder.h"

namespace hwul {

std::optional<std::string> ReportingServiceUrl(std::string_view operation) {
  const std::string name(operation);
  try {
    CHwMiscSettingsFactory factory;
    const std::unique_ptr<CHwMiscNotifications> notifications =
        factory.Initailize() != 0 ? factory.GetNotifications() : nullptr;
    if (notifications == nullptr) {
      platform::OutputDebugString(name + ": HwMisc.xml cannot be read; nothing sent");
      return std::nullopt;
    }
    if (notifications->ConsoleEnabled() == 0) {
      platform::OutputDebugString(name + ": the management console is off; nothing sent");
      return std::nullopt;
    }
    const std::string server = notifications->GetServer();
    if (server.empty()) {
      platform::OutputDebugString(name + ": no management server is named; nothing sent");
      return std::nullopt;
    }
    return "http://" + server + std::string(HwULService::kServicePath);
  } catch (const CHwComError& error) {
    platform::OutputDebugString(name + ": HwMisc.xml cannot be read (" + error.what() + "); nothing sent");
    return std::nullopt;
  }
}

std::optional<std::string> RecordPath(std::string_view operation, std::string_view folder, std::string_view fileName) {
  try {
    return hwxml::RecordFilePath(folder, fileName);
  } catch (const CHwComError& error) {
    platform::OutputDebugString(std::string(operation) + ": the record name \"" + std::string(fileName) +
                                "\" is refused (" + error.what() + "); nothing sent");
    return std::nullopt;
  }
}

void ReportUnreadableRecord(std::string_view operation, std::string_view path) {
  platform::OutputDebugString(std::string(operation) + ": the record " + std::string(path) +
                              " cannot be read; nothing sent");
}

HwULService::Field Read(const std::function<std::string()>& getter) {
  try {
    return getter();
  } catch (const CHwComError&) {
    return std::nullopt;
  }
}

std::optional<int> ReadNumber(const std::function<int()>& getter) {
  try {
    return getter();
  } catch (const CHwComError&) {
    return std::nullopt;
  }
}

void TraceField(const HwULService::Field& value) {
  if (value) platform::OutputDebugString(*value);
}

void TraceLabelled(std::string_view label, const HwULService::Field& value) {
  platform::OutputDebugString(label);
  TraceField(value);
}

HwULService::Field RiskLevelText(const std::optional<int>& level) {
  static constexpr const char* kLevels[] = {"Severe", "High", "Elevated", "Moderate", "Low"};
  if (!level || *level < 1 || *level > 5) return std::nullopt;
  return kLevels[*level - 1];
}

void GuardMember(const char* member, const std::function<void()>& body) {
  try {
    body();
  } catch (...) {
    platform::OutputDebugString(std::string(member) + ": Caught exception");
  }
}

void ReportOutcome(int code, std::string_view success, std::string_view failure) {
  platform::OutputDebugString(code == HwULService::kSoapSuccess ? success : failure);
}

}  // namespace hwul
