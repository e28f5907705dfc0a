#include "services/scan/HwSecurityOption.h"

#include "services/frame/Authority.h"
#include "services/frame/BusAccess.h"
#include "services/scan/SecurityOptions.h"

namespace scansvc {

CHwSecurityOptionControl::CHwSecurityOptionControl(svcframe::ServiceContext& context)
    : AdaptorInterfaces(context.connection, kSecurityOptionPath), context_(context) {
  registerAdaptor();
}

CHwSecurityOptionControl::~CHwSecurityOptionControl() { unregisterAdaptor(); }

int32_t CHwSecurityOptionControl::GetStatus(const int32_t& lngId) {
  context_.clients.Add(svcframe::RequireAllowedCaller(getObject(), context_.policy));
  return static_cast<int32_t>(GetSecurityOptionStatus(lngId));
}

void CHwSecurityOptionControl::SetStatus(const int32_t& lngId, const int32_t& lngStatus) {
  // The options are the machine's: changing one needs root or the authority's grant.
  context_.clients.Add(
      svcframe::RequireAuthorised(getObject(), context_, svcframe::kActionChangeSettings, "SetStatus").sender);
  SetSecurityOptionStatus(lngId, lngStatus);
}

}  // namespace scansvc
