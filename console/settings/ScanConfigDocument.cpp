#include "console/settings/ScanConfigDocument.h"

namespace hwconsole {

bool ScanConfigDocument::Load() {
  if (!loaded_) loaded_ = factory_.Initailize() != 0;
  return *loaded_;
}

}  // namespace hwconsole
