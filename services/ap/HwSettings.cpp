#include "services/ap/HwSettings.h"

#include "services/ap/ApServiceName.h"
#include "services/ap/SettingsRules.h"
#include "services/frame/BusAccess.h"
#include "services/frame/BusText.h"
#include "services/frame/CallerAccess.h"
#include "services/frame/EventLog.h"

namespace apsvc {

namespace {
constexpr const char* kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
}

CHwSettings::CHwSettings(svcframe::ServiceContext& context, const SettingsStore& store)
    : AdaptorInterfaces(context.connection, kSettingsPath), context_(context), store_(store) {
  registerAdaptor();
}

CHwSettings::~CHwSettings() { unregisterAdaptor(); }

void CHwSettings::SaveSettings(const std::string& name, const std::vector<uint8_t>& content) {
  const svcframe::Caller caller = svcframe::IdentifyCaller(getObject(), context_.policy);
  context_.clients.Add(caller.sender, caller.credentials.uid);
  const std::string shown = svcframe::RepairUtf8(name);
  const std::string who = svcframe::CallerText(caller);
  if (content.size() > kMaxSettingsBytes) {
    throw sdbus::Error(kInvalidArgs,
                       "SaveSettings: " + shown + ": more than " + std::to_string(kMaxSettingsBytes) + " bytes");
  }
  const std::string text(content.begin(), content.end());
  const SettingsSaveResult result =
      store_.Save(name, text, [&](const char* action) { return svcframe::Authorised(context_, caller, action, true); });
  switch (result.outcome) {
    case SettingsSave::kSaved:
      svcframe::LogEvent(kApServiceName, svcframe::EventLevel::kNotice, "Saved the settings " + shown + " for " + who,
                         false);
      return;
    case SettingsSave::kUnknownFile:
    case SettingsSave::kMalformed: throw sdbus::Error(kInvalidArgs, "SaveSettings: " + shown + ": " + result.detail);
    case SettingsSave::kRefused:
      svcframe::Deny("SaveSettings", caller, shown + ": " + result.detail + " (" + who + ")");
    case SettingsSave::kFailed: break;
  }
  throw sdbus::Error(kSaveFailedError,
                     "SaveSettings: " + shown + ": " + result.detail + " (error " + std::to_string(result.error) + ")");
}

}  // namespace apsvc
