// The bus binding of SettingsStore: the caller checked as every method's, the authority
// asked for what goes beyond the caller's rights, one log line for each save and refusal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "HwSettingsAdaptor.h"
#include "services/ap/SettingsStore.h"
#include "services/frame/ServiceHost.h"

namespace apsvc {

inline constexpr const char* kSettingsPath = "/org/harrowind/HwSettings";
// The error of a save that could not replace the file.
inline constexpr const char* kSaveFailedError = "org.harrowind.Error.SaveFailed";

class CHwSettings final : public sdbus::AdaptorInterfaces<org::harrowind::IHwSettings_adaptor> {
 public:
  CHwSettings(svcframe::ServiceContext& context, const SettingsStore& store);
  ~CHwSettings();

 private:
  void SaveSettings(const std::string& name, const std::vector<uint8_t>& content) override;

  svcframe::ServiceContext& context_;
  const SettingsStore& store_;
};

}  // namespace apsvc
