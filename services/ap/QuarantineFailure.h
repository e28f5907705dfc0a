// Why a quarantine or a restore did not happen, in words, from the engine's last error:
// the reason the caller is answered and the journal line gives.
#pragma once

#include <string>

#include "platform/win_types.h"

namespace apsvc {

std::string QuarantineFailureReason(DWORD error);

}  // namespace apsvc
