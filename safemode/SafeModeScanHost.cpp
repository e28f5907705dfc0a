#include "safemode/SafeModeScanHost.h"

#include <QWidget>

namespace safemode {

bool SafeModeScanHost::StartScan(int kind, QWidget* scanDialog, QWidget*) {
  driver_.SetTarget(scanDialog);
  return driver_.StartSafeModeScan(kind + 1);
}

}  // namespace safemode
