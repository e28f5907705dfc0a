// The caller check of every method: the caller's credentials as the bus reports them,
// against the service's policy. A refused call gets the bus's AccessDenied error.
#pragma once

#include <string>

#include "services/frame/CallerAccess.h"

namespace sdbus {
class IObject;
}

namespace svcframe {

// The sender of the call being served on the object, after the check; throws
// sdbus::Error (AccessDenied) for a caller the policy refuses or cannot name.
std::string RequireAllowedCaller(const sdbus::IObject& object, const CallerPolicy& policy);

}  // namespace svcframe
