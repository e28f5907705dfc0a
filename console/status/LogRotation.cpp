#include "console/status/LogRotation.h"

#include <memory>
#include <string>

#include "console/status/RecordFolders.h"
#include "platform/debug_output.h"
#include "platform/files.h"
#include "xml/HwComError.h"
#include "xml/HwLogRotation.h"

namespace hwstatus {
namespace {

// A policy's age when it lets records go; none while DeleteAllFiles keeps them all.
template <class Policy>
std::optional<long> AgeToApply(const std::unique_ptr<Policy>& policy, const char* name) {
  if (policy == nullptr) {
    platform::OutputDebugString(std::string("RotateLogs: no ") + name + " policy");
    return std::nullopt;
  }
  try {
    if (policy->DeleteAllFiles() != 0) return std::nullopt;
    const long age = policy->Age();
    if (age < 0) {
      platform::OutputDebugString(std::string("RotateLogs: ") + name + " age below 0");
      return std::nullopt;
    }
    return age;
  } catch (const CHwComError& error) {
    platform::OutputDebugString(std::string("RotateLogs: ") + name + " " + error.what());
    return std::nullopt;
  }
}

void DeleteOlderRecords(long age) {
  const long long cutoff = SecondsOf(LocalNow()) - static_cast<long long>(age) * 86400;
  for (const RecordKind kind : kRecordKinds) {
    const std::string folder = RecordFolder(kind);
    for (const RecordEntry& record : ListRecords(kind)) {
      if (SecondsOf(record.stamp) >= cutoff) break;
      // One that cannot be deleted stays; the others still go.
      static_cast<void>(platform::DeleteFile(folder + "\\" + record.fileName));
    }
  }
}

}  // namespace

void RotateLogs(QuarantinePurge& quarantine) {
  CHwLogRotationFactory factory;
  std::unique_ptr<CHwAllLogRotationPolicy> logs;
  std::unique_ptr<CHwQtRotationPolicy> quarantined;
  try {
    if (factory.Initialize() != 1) {
      platform::OutputDebugString("RotateLogs: HwLogRotation.xml not loaded");
      return;
    }
    logs = factory.GetAllLogRotationPolicy();
    quarantined = factory.GetQtLogRotationPolicy();
  } catch (const CHwComError& error) {
    platform::OutputDebugString(std::string("RotateLogs: ") + error.what());
    return;
  }
  if (const std::optional<long> age = AgeToApply(logs, "AllLogs")) DeleteOlderRecords(*age);
  if (const std::optional<long> age = AgeToApply(quarantined, "Quranantine")) quarantine.DeleteQuarantine(*age);
}

}  // namespace hwstatus
