#include "xml/HwApSettings.h"

#include "xml/HwComError.h"
#include "xml/HwCommon.h"
#include "xml/HwFactory.h"
#include "xml/HwViews.h"

using hwxml::RequireElement;

namespace {

constexpr const char* kFileName = "HwApConfig.xml";
constexpr const char* kApConfig = "//ApConfig";
constexpr const char* kMonitors = "//ApConfig/Monitors/Monitor";
constexpr const char* kUserExtensions = "//ApConfig/UserExtensions";
constexpr const char* kUserExtension = "//ApConfig/UserExtensions/UserExtension";
constexpr const char* kExtension = "Extension";
// Note the letter case: the list's switch is `enabled`, every other one `Enabled`.
constexpr const char* kEnabled = "Enabled";
constexpr const char* kListEnabled = "enabled";

}  // namespace

// CHwApMonitor

CHwApMonitor::CHwApMonitor(HwNode monitor) : monitor_(RequireElement(std::move(monitor))) {}

int CHwApMonitor::Id() const { return CHwCommon::GetAtrributeINTValue(monitor_, "type"); }
void CHwApMonitor::SetId(int id) { CHwCommon::SetAtrributeINTValue(monitor_, "type", id); }
int CHwApMonitor::Enabled() const { return CHwCommon::GetAtrributeBOOLValue(monitor_, kEnabled); }
void CHwApMonitor::SetEnabled(int enabled) { CHwCommon::SetAtrributeBOOLValue(monitor_, kEnabled, enabled); }
int CHwApMonitor::Action() const { return CHwCommon::GetAtrributeINTValue(monitor_, "Action"); }
void CHwApMonitor::SetAction(int action) { CHwCommon::SetAtrributeINTValue(monitor_, "Action", action); }

// CHwApUserExtension

CHwApUserExtension::CHwApUserExtension(HwNode extension) : extension_(RequireElement(std::move(extension))) {}

std::string CHwApUserExtension::Name() const { return CHwCommon::GetAtrributeSTRINGValue(extension_, kExtension); }
void CHwApUserExtension::SetName(std::string_view name) {
  CHwCommon::SetAtrributeSTRINGValue(extension_, kExtension, name);
}
int CHwApUserExtension::Source() const { return CHwCommon::GetAtrributeINTValue(extension_, "Source"); }
int CHwApUserExtension::Enabled() const { return CHwCommon::GetAtrributeBOOLValue(extension_, kEnabled); }
void CHwApUserExtension::SetEnabled(int enabled) { CHwCommon::SetAtrributeBOOLValue(extension_, kEnabled, enabled); }

// CHwApUserExtensions

CHwApUserExtensions::CHwApUserExtensions(HwNode userExtensions)
    : userExtensions_(RequireElement(std::move(userExtensions))) {}

int CHwApUserExtensions::Enabled() const { return CHwCommon::GetAtrributeBOOLValue(userExtensions_, kListEnabled); }
void CHwApUserExtensions::SetEnabled(int enabled) {
  CHwCommon::SetAtrributeBOOLValue(userExtensions_, kListEnabled, enabled);
}

std::vector<std::unique_ptr<CHwApUserExtension>> CHwApUserExtensions::GetExtensions() const {
  hwxml::HwDocument& document = hwxml::DocumentOf(userExtensions_);
  return hwxml::NewViews<CHwApUserExtension>(document, document.Select(kUserExtension));
}

std::unique_ptr<CHwApUserExtension> CHwApUserExtensions::AddExtension() {
  hwxml::HwDocument& document = hwxml::DocumentOf(userExtensions_);
  const pugi::xml_node added = hwxml::AppendElementWith(document, hwxml::ElementOf(userExtensions_), "UserExtension",
                                                        {{kExtension, " "}, {"Source", "2"}, {kEnabled, " "}});
  return hwxml::NewView<CHwApUserExtension>(document, added);
}

void CHwApUserExtensions::RemoveExtension(const CHwApUserExtension* extension) {
  if (extension == nullptr) hwxml::ThrowComError(E_POINTER);
  hwxml::HwDocument& document = hwxml::DocumentOf(userExtensions_);
  hwxml::RemoveFirstWithAttribute(document, hwxml::ElementOf(userExtensions_), kUserExtension, kExtension,
                                  extension->Name());
}

// CHwApSettings

CHwApSettings::CHwApSettings(HwNode apConfig) : apConfig_(RequireElement(std::move(apConfig))) {}

int CHwApSettings::Enabled() const { return CHwCommon::GetAtrributeBOOLValue(apConfig_, kEnabled); }
void CHwApSettings::SetEnabled(int enabled) { CHwCommon::SetAtrributeBOOLValue(apConfig_, kEnabled, enabled); }
int CHwApSettings::ExcludeLowRiskThreats() const {
  return CHwCommon::GetAtrributeBOOLValue(apConfig_, "ExcludeRowRiskThreats");
}
void CHwApSettings::SetExcludeLowRiskThreats(int exclude) {
  CHwCommon::SetAtrributeBOOLValue(apConfig_, "ExcludeRowRiskThreats", exclude);
}
int CHwApSettings::BadApplicationAction() const {
  return CHwCommon::GetAtrributeINTValue(apConfig_, "KnownBadApplicationAction");
}
void CHwApSettings::SetBadApplicationAction(int action) {
  CHwCommon::SetAtrributeINTValue(apConfig_, "KnownBadApplicationAction", action);
}
int CHwApSettings::SuspiciousApplicationAction() const {
  return CHwCommon::GetAtrributeINTValue(apConfig_, "SuspiciousApplicationAction");
}
void CHwApSettings::SetSuspiciousApplicationAction(int action) {
  CHwCommon::SetAtrributeINTValue(apConfig_, "SuspiciousApplicationAction", action);
}
int CHwApSettings::UnknownApplicationAction() const {
  return CHwCommon::GetAtrributeINTValue(apConfig_, "UnknownApplicationAction");
}
void CHwApSettings::SetUnknownApplicationAction(int action) {
  CHwCommon::SetAtrributeINTValue(apConfig_, "UnknownApplicationAction", action);
}

std::vector<std::unique_ptr<CHwApMonitor>> CHwApSettings::GetMonitors() const {
  hwxml::HwDocument& document = hwxml::DocumentOf(apConfig_);
  return hwxml::NewViews<CHwApMonitor>(document, document.Select(kMonitors));
}

std::unique_ptr<CHwApUserExtensions> CHwApSettings::GetExtensions() const {
  hwxml::HwDocument& document = hwxml::DocumentOf(apConfig_);
  return hwxml::NewView<CHwApUserExtensions>(document, document.SelectFirst(kUserExtensions));
}

std::unique_ptr<CHwExclusions> CHwApSettings::GetScanExclusions() const { return hwxml::ExclusionsOf(apConfig_); }

// CHwApSettingsFactory

int CHwApSettingsFactory::Initialize() {
  bool loaded = false;
  document_ = hwxml::LoadProgramFile(kFileName, loaded);
  return loaded ? 1 : 0;
}

void CHwApSettingsFactory::Save() { hwxml::SaveProgramFile(document_, kFileName); }

std::string CHwApSettingsFactory::Text() const { return hwxml::Held(document_).Text(); }

void CHwApSettingsFactory::Close() { hwxml::ReleaseHeld(document_); }

std::unique_ptr<CHwApSettings> CHwApSettingsFactory::GetApSetting() const {
  hwxml::HwDocument& document = hwxml::Held(document_);
  return hwxml::NewView<CHwApSettings>(document, document.SelectFirst(kApConfig));
}
