// The status folder's seams: the status, real-time, update and report pages, the update
// progress dialog, the uploads, the hourly status and the rotation.
#include <memory>

#include "console/Console.h"
#include "console/Seams.h"
#include "console/status/ConsoleUploads.h"
#include "console/status/DefVersionsBox.h"
#include "console/status/LogRotation.h"
#include "console/status/RealtimePage.h"
#include "console/status/ReportPages.h"
#include "console/status/SystemStatusPage.h"
#include "console/status/UpdatePages.h"

namespace hwconsole {
namespace {

class ConsoleUploadsSeam : public Uploads {
 public:
  void UploadManualScanLog(const QString& name) override { uploads_.UploadManualScanLogProc(name.toStdString()); }
  void UploadRealtimeLog(const QString& name) override { uploads_.UploadRealtimeLogProc(name.toStdString()); }
  void UploadUpdateLog(const QString& name) override { uploads_.UploadUpdateLogProc(name.toStdString()); }
  void UploadEventLog(const QString& name) override { uploads_.UploadEventLogProc(name.toStdString()); }
  void UploadQuarantineLog(const QString& name) override { uploads_.UploadQuarantineLogProc(name.toStdString()); }

 private:
  hwstatus::ConsoleUploads uploads_;
};

// The status and inventory, at once and then every hour, with the versions the status
// page shows.
class ConsoleHourlyStatus : public HourlyStatus {
 public:
  explicit ConsoleHourlyStatus(std::shared_ptr<DefVersionsBox> versions) : timer_(hwstatus::kStatusPeriod) {
    uploads_.StatusUploadThreadProc(timer_, [versions] { return versions->Get(); });
  }

 private:
  hwstatus::IntervalTimer timer_;  // outlives the thread, which uploads_ joins
  hwstatus::ConsoleUploads uploads_;
};

class ServicePurge : public hwstatus::QuarantinePurge {
 public:
  explicit ServicePurge(Console& console) : console_(console) {}
  void DeleteQuarantine(long age) override { console_.Links().DeleteQuarantine(age); }

 private:
  Console& console_;
};

}  // namespace

void InstallStatusSeams(ConsoleSeams& seams) {
  auto versions = std::make_shared<DefVersionsBox>();
  seams.pages[kStatusPage] = [versions](Console& console, QWidget* parent) -> QWidget* {
    return new SystemStatusPage(console, versions, parent);
  };
  seams.pages[kRealtimePage] = [](Console& console, QWidget* parent) -> QWidget* {
    return new RealtimePage(console, parent);
  };
  seams.pages[kUpdatePage] = [](Console& console, QWidget* parent) -> QWidget* {
    return new UpdatePage(console, parent);
  };
  seams.pages[kReportsPage] = [](Console& console, QWidget* parent) -> QWidget* {
    return new ReportsPage(console, parent);
  };
  seams.updateProgress = RunUpdateProgress;
  seams.uploads = std::make_shared<ConsoleUploadsSeam>();
  seams.hourlyStatus = [versions](Console& console, QObject*) -> std::unique_ptr<HourlyStatus> {
    const CurrentThreatDefInfo& info = console.LastThreatDefInfo();
    if (versions->Get().first.empty()) versions->Set(info.coreVersion.toStdString(), info.releaseDate.toStdString());
    return std::make_unique<ConsoleHourlyStatus>(versions);
  };
  seams.rotateLogs = [](Console& console) {
    ServicePurge purge(console);
    hwstatus::RotateLogs(purge);
  };
}

}  // namespace hwconsole
