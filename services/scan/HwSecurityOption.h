// The bus binding of the security options: GetStatus for any allowed caller, SetStatus
// (machine-wide) for root or with the authority's grant.
#pragma once

#include "HwSecurityOptionAdaptor.h"
#include "services/frame/ServiceHost.h"

namespace scansvc {

inline constexpr const char* kSecurityOptionPath = "/org/harrowind/HwSecurityOption";

class CHwSecurityOptionControl final : public sdbus::AdaptorInterfaces<org::harrowind::IHwSecurityOption_adaptor> {
 public:
  explicit CHwSecurityOptionControl(svcframe::ServiceContext& context);
  ~CHwSecurityOptionControl();

 private:
  int32_t GetStatus(const int32_t& lngId) override;
  void SetStatus(const int32_t& lngId, const int32_t& lngStatus) override;

  svcframe::ServiceContext& context_;
};

}  // namespace scansvc
