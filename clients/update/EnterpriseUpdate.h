// The enterprise update run behind the export, with the limits it keeps to: the export
// uses the defaults, tests give short deadlines.
#pragma once

#include "clients/update/HwEnterpriseUpdate.h"
#include "clients/update/UpdateLimits.h"

namespace hweu {

// HwEnterpriseUpdate within the given limits.
int EnterpriseUpdate(long currentVersion, const char16_t* server, int port, const char16_t* user,
                     const char16_t* password, EnterpriseUpdateProgressCallback callback, const TransferLimits& limits);

}  // namespace hweu
