#include "xml/HwMiscSettings.h"

#include "xml/HwComError.h"
#include "xml/HwCommon.h"
#include "xml/HwFactory.h"
#include "xml/HwViews.h"

using hwxml::FlagAt;
using hwxml::Guarded;
using hwxml::NumberAt;
using hwxml::SelectedElement;
using hwxml::SetFlagAt;
using hwxml::SetNumberAt;

namespace {

constexpr const char* kFileName = "HwMisc.xml";
constexpr const char* kRealtime = "//HwMisc/notifications/realtime";
constexpr const char* kScan = "//HwMisc/notifications/scan";
constexpr const char* kUpdate = "//HwMisc/notifications/update";
constexpr const char* kConsole = "//HwMisc/Console";
constexpr const char* kMiscSettings = "//HwMisc/HwMiscSettings";
constexpr const char* kPassword = "//HwMisc/HwQd";
constexpr const char* kNotify = "enable";

}  // namespace

// CHwMiscNotifications

CHwMiscNotifications::CHwMiscNotifications(HwNode document) : document_(std::move(document)) {}

int CHwMiscNotifications::RealTimeNotificationsEnabled() const { return FlagAt(document_, kRealtime, kNotify); }
void CHwMiscNotifications::SetRealTimeNotificationsEnabled(int enabled) {
  SetFlagAt(document_, kRealtime, kNotify, enabled);
}
int CHwMiscNotifications::NotificationTimeInterval() const {
  return NumberAt(document_, kRealtime, "time-interval", -1);
}
void CHwMiscNotifications::SetNotificationTimeInterval(int interval) {
  SetNumberAt(document_, kRealtime, "time-interval", interval);
}
int CHwMiscNotifications::ScanNotifications() const { return FlagAt(document_, kScan, kNotify); }
void CHwMiscNotifications::SetScanNotifications(int enabled) { SetFlagAt(document_, kScan, kNotify, enabled); }
int CHwMiscNotifications::UpdateNotifications() const { return FlagAt(document_, kUpdate, kNotify); }
void CHwMiscNotifications::SetUpdateNotifications(int enabled) { SetFlagAt(document_, kUpdate, kNotify, enabled); }

std::string CHwMiscNotifications::GetServer() const {
  const HwNode console = SelectedElement(document_, kConsole);
  return console.IsSet() ? CHwCommon::GetAtrributeSTRINGValue(console, "Server") : std::string();
}

void CHwMiscNotifications::SetServer(std::string_view server) {
  const HwNode console = SelectedElement(document_, kConsole);
  if (console.IsSet()) CHwCommon::SetAtrributeSTRINGValue(console, "Server", server);
}

int CHwMiscNotifications::GetPolicyPort() const { return NumberAt(document_, kConsole, "PolicyPort", 0); }
void CHwMiscNotifications::SetPolicyPort(int port) { SetNumberAt(document_, kConsole, "PolicyPort", port); }
int CHwMiscNotifications::ConsoleEnabled() const { return FlagAt(document_, kConsole, "Enabled"); }
void CHwMiscNotifications::SetConsoleEnabled(int enabled) { SetFlagAt(document_, kConsole, "Enabled", enabled); }

// CHwMiscSettings

CHwMiscSettings::CHwMiscSettings(HwNode document) : document_(std::move(document)) {}

int CHwMiscSettings::FirstRun() const { return FlagAt(document_, kMiscSettings, "firstrun"); }
void CHwMiscSettings::FirstRunValue(int firstRun) { SetFlagAt(document_, kMiscSettings, "firstrun", firstRun); }

// CHwPasswordSettings

CHwPasswordSettings::CHwPasswordSettings(HwNode hwQd) : hwQd_(std::move(hwQd)) {}

int CHwPasswordSettings::Enabled() const { return CHwCommon::GetAtrributeBOOLValue(hwQd_, "enabled"); }
void CHwPasswordSettings::SetEnabled(int enabled) { CHwCommon::SetAtrributeBOOLValue(hwQd_, "enabled", enabled); }
std::string CHwPasswordSettings::Text() const { return CHwCommon::GetAtrributeSTRINGValue(hwQd_, "text"); }
void CHwPasswordSettings::SetText(std::string_view text) { CHwCommon::SetAtrributeSTRINGValue(hwQd_, "text", text); }

// CHwMiscSettingsFactory

int CHwMiscSettingsFactory::Initailize() {
  bool loaded = false;
  document_ = hwxml::LoadProgramFile(kFileName, loaded);
  return loaded ? 1 : 0;
}

void CHwMiscSettingsFactory::Save() { hwxml::SaveProgramFile(document_, kFileName); }

std::string CHwMiscSettingsFactory::Text() const { return hwxml::Held(document_).Text(); }

void CHwMiscSettingsFactory::Close() { document_.reset(); }

std::unique_ptr<CHwMiscNotifications> CHwMiscSettingsFactory::GetNotifications() const {
  if (document_ == nullptr) return nullptr;
  return Guarded([&] { return std::make_unique<CHwMiscNotifications>(document_->WrapDocument()); });
}

std::unique_ptr<CHwMiscSettings> CHwMiscSettingsFactory::GetMiscSettings() const {
  return Guarded([&] { return std::make_unique<CHwMiscSettings>(document_ ? document_->WrapDocument() : HwNode{}); });
}

std::unique_ptr<CHwPasswordSettings> CHwMiscSettingsFactory::GetPasswordSettings() const {
  hwxml::HwDocument& document = hwxml::Held(document_);
  return hwxml::NewView<CHwPasswordSettings>(document, document.SelectFirst(kPassword));
}
