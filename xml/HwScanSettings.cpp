#include "xml/HwScanSettings.h"

#include "platform/text.h"
#include "xml/HwComError.h"
#include "xml/HwCommon.h"
#include "xml/HwFactory.h"
#include "xml/HwViews.h"

using hwxml::Guarded;
using hwxml::NewView;
using hwxml::RequireElement;

namespace {

constexpr const char* kFileName = "HwScanConfig.xml";
constexpr const char* kScanSettings = "//Scan-Config/ScanSetting";
constexpr const char* kScanSchedule = "//Scan-Config/ScanSchedules/ScanSchedule";
constexpr const char* kPathsToScan = "pathsToScan";
constexpr const char* kEnabled = "enabled";

}  // namespace

// CHwScanPath

CHwScanPath::CHwScanPath(HwNode path) : path_(std::move(path)) {}

std::string CHwScanPath::ScanPath() const {
  if (!path_.IsSet()) hwxml::ThrowComError(E_POINTER);
  return hwxml::NodeText(hwxml::NodeOf(path_));
}

void CHwScanPath::SetScanPath(std::string_view path) {
  hwxml::DocumentOf(path_).SetText(hwxml::ElementOf(path_), path);
}

int CHwScanPath::ScanEnabled() const { return CHwCommon::GetAtrributeBOOLValue(path_, kEnabled); }
void CHwScanPath::SetScanEnabled(int enabled) { CHwCommon::SetAtrributeBOOLValue(path_, kEnabled, enabled); }

// CHwScanSettings

CHwScanSettings::CHwScanSettings(HwNode scanSetting) : scanSetting_(RequireElement(std::move(scanSetting))) {}

int CHwScanSettings::Priority() const { return CHwCommon::GetAtrributeINTValue(scanSetting_, "priority"); }
void CHwScanSettings::SetPriority(int value) { CHwCommon::SetAtrributeINTValue(scanSetting_, "priority", value); }
int CHwScanSettings::Action() const { return CHwCommon::GetAtrributeINTValue(scanSetting_, "action"); }
void CHwScanSettings::SetAction(int value) { CHwCommon::SetAtrributeINTValue(scanSetting_, "action", value); }
int CHwScanSettings::VirusEnabled() const { return Flag("virus"); }
void CHwScanSettings::SetVirusEnabled(int enabled) { SetFlag("virus", enabled); }
int CHwScanSettings::SpywareEnabled() const { return Flag("spyware"); }
void CHwScanSettings::SetSpywareEnabled(int enabled) { SetFlag("spyware", enabled); }
int CHwScanSettings::AdwareEnabled() const { return Flag("adware"); }
void CHwScanSettings::SetAdwareEnabled(int enabled) { SetFlag("adware", enabled); }
int CHwScanSettings::DailerEnabled() const { return Flag("dailer"); }
void CHwScanSettings::SetDailerEnabled(int enabled) { SetFlag("dailer", enabled); }
int CHwScanSettings::LowRiskProgramsEnabled() const { return Flag("lowriskprograms"); }
void CHwScanSettings::SetLowRiskProgramsEnabled(int enabled) { SetFlag("lowriskprograms", enabled); }
int CHwScanSettings::SmartDisinfectionEnabled() const { return Flag("smartdisinfection"); }
void CHwScanSettings::SetSmartDisinfectionEnabled(int enabled) { SetFlag("smartdisinfection", enabled); }
int CHwScanSettings::HeuristicEnabled() const { return Flag("heuristic"); }
void CHwScanSettings::SetHeuristicEnabled(int enabled) { SetFlag("heuristic", enabled); }
int CHwScanSettings::ArchivesEnabled() const { return Flag("acrhives"); }
void CHwScanSettings::SetArchivesEnabled(int enabled) { SetFlag("acrhives", enabled); }
int CHwScanSettings::SystemMemoryEnabled() const { return Flag("systemmemory"); }
void CHwScanSettings::SetSystemMemoryEnabled(int enabled) { SetFlag("systemmemory", enabled); }
int CHwScanSettings::RegistryEnabled() const { return Flag("registry"); }
void CHwScanSettings::SetRegistryEnabled(int enabled) { SetFlag("registry", enabled); }
int CHwScanSettings::BootSectorsEnabled() const { return Flag("bootsectors"); }
void CHwScanSettings::SetBootSectorsEnabled(int enabled) { SetFlag("bootsectors", enabled); }
int CHwScanSettings::CookiesEnabled() const { return Flag("cookies"); }
void CHwScanSettings::SetCookiesEnabled(int enabled) { SetFlag("cookies", enabled); }
int CHwScanSettings::RootKitsEnabled() const { return Flag("rootkits"); }
void CHwScanSettings::SetRootKitsEnabled(int enabled) { SetFlag("rootkits", enabled); }

int CHwScanSettings::Flag(const char* name) const { return CHwCommon::GetAtrributeBOOLValue(scanSetting_, name); }
void CHwScanSettings::SetFlag(const char* name, int enabled) {
  CHwCommon::SetAtrributeBOOLValue(scanSetting_, name, enabled);
}

std::vector<std::unique_ptr<CHwScanPath>> CHwScanSettings::GetScanPaths() const {
  hwxml::HwDocument& document = hwxml::DocumentOf(scanSetting_);
  const pugi::xml_node paths = hwxml::FirstChildNamed(hwxml::ElementOf(scanSetting_), kPathsToScan);
  return hwxml::NewViews<CHwScanPath>(document, hwxml::ChildNodes(paths));
}

std::unique_ptr<CHwScanPath> CHwScanSettings::CreateNewPath() {
  hwxml::HwDocument& document = hwxml::DocumentOf(scanSetting_);
  const pugi::xml_node paths = hwxml::FirstChildNamed(hwxml::ElementOf(scanSetting_), kPathsToScan);
  if (!paths) return nullptr;
  pugi::xml_node path = document.AppendElement(paths, "path");
  hwxml::ThrowIfFailed(dom::SetAttribute(path, kEnabled, "true"));
  return NewView<CHwScanPath>(document, path);
}

pugi::xml_node_struct* CHwScanSettings::MatchingPath(std::string_view text) const {
  const pugi::xml_node paths = hwxml::FirstChildNamed(hwxml::ElementOf(scanSetting_), kPathsToScan);
  for (pugi::xml_node child = paths.first_child(); child; child = child.next_sibling()) {
    if (platform::EqualsNoCase(hwxml::NodeText(child), text)) return child.internal_object();
  }
  return nullptr;
}

void CHwScanSettings::RemovePath(const CHwScanPath* path) {
  if (path == nullptr) hwxml::ThrowComError(E_POINTER);
  RemovePathByName(path->ScanPath());
}

void CHwScanSettings::RemovePathByName(std::string_view path) {
  hwxml::HwDocument& document = hwxml::DocumentOf(scanSetting_);
  if (pugi::xml_node_struct* found = MatchingPath(path)) document.Detach(pugi::xml_node(found));
}

std::unique_ptr<CHwScanPath> CHwScanSettings::FindPathByName(std::string_view path) const {
  hwxml::HwDocument& document = hwxml::DocumentOf(scanSetting_);
  return NewView<CHwScanPath>(document, pugi::xml_node(MatchingPath(path)));
}

std::unique_ptr<CHwExclusions> CHwScanSettings::GetScanExclusions() const { return hwxml::ExclusionsOf(scanSetting_); }

// CHwScanSchedule

CHwScanSchedule::CHwScanSchedule(HwNode scanSchedule) : scanSchedule_(RequireElement(std::move(scanSchedule))) {}

int CHwScanSchedule::ScheduleScanId() const { return CHwCommon::GetAtrributeINTValue(scanSchedule_, "id"); }
void CHwScanSchedule::SetScheduleScanId(int id) { CHwCommon::SetAtrributeINTValue(scanSchedule_, "id", id); }
std::string CHwScanSchedule::ScheduleScanName() const {
  return CHwCommon::GetAtrributeSTRINGValue(scanSchedule_, "name");
}
void CHwScanSchedule::SetScheduleScanName(std::string_view name) {
  CHwCommon::SetAtrributeSTRINGValue(scanSchedule_, "name", name);
}
int CHwScanSchedule::ScanType() const { return CHwCommon::GetAtrributeINTValue(scanSchedule_, "scantype"); }
void CHwScanSchedule::SetScanType(int scanType) {
  CHwCommon::SetAtrributeINTValue(scanSchedule_, "scantype", scanType);
}
std::string CHwScanSchedule::StartTime() const {
  return CHwCommon::GetAtrributeSTRINGValue(scanSchedule_, "starttime");
}
void CHwScanSchedule::StartTime(std::string_view time) {
  CHwCommon::SetAtrributeSTRINGValue(scanSchedule_, "starttime", time);
}
int CHwScanSchedule::SunEnabled() const { return GetAtrributeValue("EnableSun"); }
void CHwScanSchedule::SetSunEnabled(int enabled) { SetAtrributeValue("EnableSun", enabled); }
int CHwScanSchedule::MonEnabled() const { return GetAtrributeValue("EnableMon"); }
void CHwScanSchedule::SetMonEnabled(int enabled) { SetAtrributeValue("EnableMon", enabled); }
int CHwScanSchedule::TueEnabled() const { return GetAtrributeValue("EnableTue"); }
void CHwScanSchedule::SetTueEnabled(int enabled) { SetAtrributeValue("EnableTue", enabled); }
int CHwScanSchedule::WedEnabled() const { return GetAtrributeValue("EnableWed"); }
void CHwScanSchedule::SetWedEnabled(int enabled) { SetAtrributeValue("EnableWed", enabled); }
int CHwScanSchedule::ThuEnabled() const { return GetAtrributeValue("EnableThu"); }
void CHwScanSchedule::SetThuEnabled(int enabled) { SetAtrributeValue("EnableThu", enabled); }
int CHwScanSchedule::FriEnabled() const { return GetAtrributeValue("EnableFri"); }
void CHwScanSchedule::SetFriEnabled(int enabled) { SetAtrributeValue("EnableFri", enabled); }
int CHwScanSchedule::SatEnabled() const { return GetAtrributeValue("EnableSat"); }
void CHwScanSchedule::SetSatEnabled(int enabled) { SetAtrributeValue("EnableSat", enabled); }
int CHwScanSchedule::Enabled() const { return CHwCommon::GetAtrributeBOOLValue(scanSchedule_, kEnabled); }
void CHwScanSchedule::SetEnabled(int enabled) { CHwCommon::SetAtrributeBOOLValue(scanSchedule_, kEnabled, enabled); }

int CHwScanSchedule::GetAtrributeValue(std::string_view name) const {
  return CHwCommon::GetAtrributeBOOLValue(scanSchedule_, name);
}

void CHwScanSchedule::SetAtrributeValue(std::string_view name, int enabled) {
  CHwCommon::SetAtrributeBOOLValue(scanSchedule_, name, enabled);
}

// CHwScanSettingsFactory

int CHwScanSettingsFactory::Initailize() {
  bool loaded = false;
  document_ = hwxml::LoadProgramFile(kFileName, loaded);
  return loaded ? 1 : 0;
}

void CHwScanSettingsFactory::Save() { hwxml::SaveProgramFile(document_, kFileName); }

std::string CHwScanSettingsFactory::Text() const { return hwxml::Held(document_).Text(); }

void CHwScanSettingsFactory::Close() {}

std::unique_ptr<CHwScanSettings> CHwScanSettingsFactory::GetScanConfig(int scanKind) const {
  hwxml::HwDocument& document = hwxml::Held(document_);
  const std::string wanted = std::to_string(scanKind);
  for (const pugi::xml_node& setting : document.Select(kScanSettings)) {
    if (platform::EqualsNoCase(CHwCommon::GetAtrributeSTRINGValue(document.Wrap(setting), "scanType"), wanted)) {
      return NewView<CHwScanSettings>(document, setting);
    }
  }
  return nullptr;
}

std::unique_ptr<CHwScanSchedule> CHwScanSettingsFactory::GetScanSchedule() const {
  hwxml::HwDocument& document = hwxml::Held(document_);
  return NewView<CHwScanSchedule>(document, document.SelectFirst(kScanSchedule));
}
