// How the scan windows steer the scan they follow. The console's driver calls the scan
// service; the safe-mode scanner's runs the scan worker in its own process. Either way the
// progress comes back as posted events 1324 to 1328 to the scan dialog.
#pragma once

#include <QString>

namespace hwconsole {

class IScanDriver {
 public:
  virtual void PauseScan() = 0;
  virtual void ResumeScan() = 0;
  virtual void StopScan() = 0;
  // The cleaner document: the results document with the user's requested actions.
  virtual void RunCleaner(const QString& document) = 0;
  virtual void CancelClean() = 0;
  virtual void StopWithoutClean() = 0;

 protected:
  ~IScanDriver() = default;
};

}  // namespace hwconsole
