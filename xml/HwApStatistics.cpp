#include "xml/HwApStatistics.h"

#include <cstdio>
#include <functional>
#include <memory>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/folder_lock.h"
#include "platform/unique_handle.h"
#include "xml/HwComError.h"
#include "xml/HwCommon.h"
#include "xml/HwFactory.h"
#include "xml/HwProgramFolder.h"
#include "xml/HwViews.h"

namespace {

constexpr const char* kFolder = "stat";
constexpr const char* kFileName = "stat\\HwApStatistics.xml";
constexpr const char* kCounts = "//ApStatistics";
constexpr const char* kLastUpdate = "//ApStatistics/LastUpdatePerformed";
constexpr const char* kLastScan = "//ApStatistics/LastScanPerformed";
constexpr const char* kDateTime = "datetime";

// The file as it is now; the element a path selects in it, E_POINTER without one (a
// missing folder or file, a malformed one, or one without the element).
struct Statistics {
  std::shared_ptr<hwxml::HwDocument> document;
  HwNode element;
};

Statistics Load(const char* path) {
  bool loaded = false;
  Statistics statistics{hwxml::LoadProgramFile(kFileName, loaded), {}};
  statistics.element = hwxml::SelectedElement(statistics.document->WrapDocument(), path);
  if (!statistics.element.IsSet()) hwxml::ThrowComError(E_POINTER);
  return statistics;
}

// Holds the lock on the `stat` folder while it lives.
class StatisticsLock {
 public:
  StatisticsLock() {
    std::string folder;
    if (!hwxml::Guarded([&] { return hwxml::ProgramFilePath(kFolder, folder); })) hwxml::ThrowComError(E_POINTER);
    lock_.reset(platform::LockFolder(folder));
    if (lock_.get() == INVALID_HANDLE_VALUE) {
      if (platform::GetLastError() == ERROR_PATH_NOT_FOUND) hwxml::ThrowComError(E_POINTER);
      hwxml::ThrowLastError();
    }
  }
  StatisticsLock(const StatisticsLock&) = delete;
  StatisticsLock& operator=(const StatisticsLock&) = delete;

 private:
  platform::UniqueHandle lock_;
};

// Load, change and save under the lock.
void Change(const char* path, const std::function<void(const HwNode&)>& change) {
  const StatisticsLock lock;
  const Statistics statistics = Load(path);
  change(statistics.element);
  hwxml::SaveProgramFile(statistics.document, kFileName);
}

// The local time in the C library's "%a %b %d %Y, %I:%M:%S %p" as the C locale gives
// it: other programs read the text, so it must not follow the user's language.
std::string Now() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  SYSTEMTIME now{};
  platform::GetLocalTime(&now);
  const int hour12 = now.wHour % 12 == 0 ? 12 : now.wHour % 12;
  char text[64];
  std::snprintf(text, sizeof text, "%s %s %02d %d, %02d:%02d:%02d %s", kDays[now.wDayOfWeek % 7],
                kMonths[(now.wMonth + 11) % 12], int{now.wDay}, int{now.wYear}, hour12, int{now.wMinute},
                int{now.wSecond}, now.wHour < 12 ? "AM" : "PM");
  return text;
}

}  // namespace

void CHwApStatistics::GetStatistics(std::int32_t& blockedItems, std::int32_t& quarantinedItems) {
  const Statistics statistics = Load(kCounts);
  blockedItems = CHwCommon::GetAtrributeLONGValue(statistics.element, "BlockedItems");
  quarantinedItems = CHwCommon::GetAtrributeLONGValue(statistics.element, "QuarantinedItems");
}

void CHwApStatistics::SetStatistics(std::int32_t blockedItems, std::int32_t quarantinedItems) {
  Change(kCounts, [&](const HwNode& counts) {
    CHwCommon::SetAtrributeLONGValue(counts, "BlockedItems", blockedItems);
    CHwCommon::SetAtrributeLONGValue(counts, "QuarantinedItems", quarantinedItems);
  });
}

std::string CHwApStatistics::GetLastUpdatePerfomed() {
  return CHwCommon::GetAtrributeSTRINGValue(Load(kLastUpdate).element, kDateTime);
}

void CHwApStatistics::SetLastUpdatePerfomed() {
  Change(kLastUpdate, [](const HwNode& stamp) { CHwCommon::SetAtrributeSTRINGValue(stamp, kDateTime, Now()); });
}

std::string CHwApStatistics::GetLastScanPerfomed() {
  return CHwCommon::GetAtrributeSTRINGValue(Load(kLastScan).element, kDateTime);
}

void CHwApStatistics::SetLastScanPerformed() {
  Change(kLastScan, [](const HwNode& stamp) { CHwCommon::SetAtrributeSTRINGValue(stamp, kDateTime, Now()); });
}
