#include "xml/HwRealTimeRecord.h"

#include "xml/HwComError.h"
#include "xml/HwCommon.h"
#include "xml/HwFactory.h"
#include "xml/HwViews.h"

namespace {

constexpr const char* kTemplate =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><RealTimeResults ThreatId=\"\" ThreatName=\"\" ThreatCategory=\"\" "
    "ThreatLevel=\"\" ActionTaken=\"\" Trace=\"\" ThreatDef=\"\" DateTime=\"\"><desc></desc> <advice></advice>"
    "</RealTimeResults>";
constexpr const char* kRecord = "//RealTimeResults";
constexpr const char* kFolder = "RealTime";

void SetChildTexts(const HwNode& record, std::string_view name, std::string_view text) {
  hwxml::HwDocument& document = hwxml::DocumentOf(record);
  for (const pugi::xml_node& child : hwxml::ChildrenNamed(hwxml::ElementOf(record), name)) {
    document.SetText(child, text);
  }
}

}  // namespace

// CHwApResult

CHwApResult::CHwApResult(HwNode record) : record_(hwxml::RequireElement(std::move(record))) {}

std::int32_t CHwApResult::ThreatId() const { return CHwCommon::GetAtrributeLONGValue(record_, "ThreatId"); }
void CHwApResult::SetThreatId(std::int32_t id) { CHwCommon::SetAtrributeLONGValue(record_, "ThreatId", id); }
std::string CHwApResult::ThreatName() const { return CHwCommon::GetAtrributeSTRINGValue(record_, "ThreatName"); }
void CHwApResult::SetThreatName(std::string_view name) {
  CHwCommon::SetAtrributeSTRINGValue(record_, "ThreatName", name);
}
std::string CHwApResult::ThreatCategory() const {
  return CHwCommon::GetAtrributeSTRINGValue(record_, "ThreatCategory");
}
void CHwApResult::SetThreatCategory(std::string_view category) {
  CHwCommon::SetAtrributeSTRINGValue(record_, "ThreatCategory", category);
}
int CHwApResult::ThreatLevel() const { return CHwCommon::GetAtrributeINTValue(record_, "ThreatLevel"); }
void CHwApResult::SetThreatLevel(int level) { CHwCommon::SetAtrributeINTValue(record_, "ThreatLevel", level); }
int CHwApResult::ActionTaken() const { return CHwCommon::GetAtrributeINTValue(record_, "ActionTaken"); }
void CHwApResult::SetActionTaken(int action) { CHwCommon::SetAtrributeINTValue(record_, "ActionTaken", action); }
std::string CHwApResult::InfectedFile() const { return CHwCommon::GetAtrributeSTRINGValue(record_, "Trace"); }
void CHwApResult::SetInfectedFile(std::string_view file) { CHwCommon::SetAtrributeSTRINGValue(record_, "Trace", file); }
std::string CHwApResult::DefVersion() const { return CHwCommon::GetAtrributeSTRINGValue(record_, "ThreatDef"); }
void CHwApResult::SetDefVersion(std::string_view version) {
  CHwCommon::SetAtrributeSTRINGValue(record_, "ThreatDef", version);
}
std::optional<std::string> CHwApResult::Description() const { return hwxml::ChildText(record_, "desc"); }
std::optional<std::string> CHwApResult::Advice() const { return hwxml::ChildText(record_, "advice"); }
void CHwApResult::SetDescription(std::string_view description) { SetChildTexts(record_, "desc", description); }
void CHwApResult::SetAdvice(std::string_view advice) { SetChildTexts(record_, "advice", advice); }

// CHwApResultsFactory

int CHwApResultsFactory::Initialize() {
  bool parsed = false;
  document_ = hwxml::LoadText(kTemplate, parsed);
  return parsed ? 0 : 1;
}

int CHwApResultsFactory::Initialize(std::string_view path) {
  bool loaded = false;
  document_ = hwxml::LoadPathFile(path, loaded);
  return loaded ? 1 : 0;
}

void CHwApResultsFactory::Save(std::string_view name) { hwxml::SaveRecord(document_, kFolder, name); }

std::unique_ptr<CHwApResult> CHwApResultsFactory::GetApResult() const {
  hwxml::HwDocument& document = hwxml::Held(document_);
  return hwxml::NewView<CHwApResult>(document, document.SelectFirst(kRecord));
}

void CHwApResultsFactory::Close() { document_.reset(); }
