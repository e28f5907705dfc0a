// HwScanConfig.xml as the sheet holds it: one document for the Manual Scan and the
// Scheduler pages, so each page's save carries the other's edits instead of writing its
// own older copy over them.
#pragma once

#include <optional>

#include "console/settings/SettingsLinks.h"
#include "xml/HwScanSettings.h"

namespace hwconsole {

class ScanConfigDocument {
 public:
  explicit ScanConfigDocument(SettingsLinks& links) : links_(links) {}
  // Loads at the first call; later calls answer the first load's outcome.
  bool Load();
  CHwScanSettingsFactory& Factory() { return factory_; }
  // Hands the document to the protection service (SaveSettingsFile).
  void Save();

 private:
  SettingsLinks& links_;
  std::optional<bool> loaded_;
  CHwScanSettingsFactory factory_;
};

}  // namespace hwconsole
