// HwScanConfig.xml as the sheet holds it: one document for the Manual Scan and the
// Scheduler pages, so each page's save carries the other's edits instead of writing its
// own older copy over them.
#pragma once

#include <optional>

#include "xml/HwScanSettings.h"

namespace hwconsole {

class ScanConfigDocument {
 public:
  // Loads at the first call; later calls answer the first load's outcome.
  bool Load();
  CHwScanSettingsFactory& Factory() { return factory_; }

 private:
  std::optional<bool> loaded_;
  CHwScanSettingsFactory factory_;
};

}  // namespace hwconsole
