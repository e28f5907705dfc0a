// The enterprise update run behind the export, with the limits it keeps to: the export
// uses the defaults, tests give short deadlines.
#pragma once

#include "clients/update/HwEnterpriseUpdate.h"
#include "clients/update/UpdateLimits.h"

namespace hweu {

// The server as the export names it.
struct EnterpriseServer {
  const char16_t* host = nullptr;
  int port = 0;
  const char16_t* user = nullptr;
  const char16_t* password = nullptr;
};

// HwEnterpriseUpdate within the given limits.
int EnterpriseUpdate(long currentVersion, const EnterpriseServer& server, EnterpriseUpdateProgressCallback callback,
                     const TransferLimits& limits);

}  // namespace hweu
