#include "xml/HwResults.h"

#include "xml/HwCommon.h"
#include "xml/HwFactory.h"
#include "xml/HwViews.h"

using hwxml::Guarded;

namespace {

constexpr const char* kSummary = "//QdfwDuviroDigineResults/summary";
constexpr const char* kScanStamp = "//QdfwDuviroDigineResults/summary/scannerResults/dateTimeStampUTC";
constexpr const char* kThreatsFound = "//QdfwDuviroDigineResults/summary/scannerResults/numThreats";
constexpr const char* kTracesScanned = "//QdfwDuviroDigineResults/summary/scannerResults/numTracesScanned";
constexpr const char* kTracesFound = "//QdfwDuviroDigineResults/summary/scannerResults/numTracesFound";
constexpr const char* kThreatsCleaned = "//QdfwDuviroDigineResults/summary/cleanerResults/numThreats";
constexpr const char* kThreats = "//QdfwDuviroDigineResults/threats/threat";
constexpr const char* kRecordFolder = "ManualScan";

}  // namespace

// CHwTrace

CHwTrace::CHwTrace(HwNode trace) : trace_(std::move(trace)) {}

int CHwTrace::Type() const { return CHwCommon::GetAtrributeINTValue(trace_, "type"); }
std::string CHwTrace::Path() const { return CHwCommon::GetAtrributeSTRINGValue(trace_, "dispValue"); }

// CHwThreat

CHwThreat::CHwThreat(HwNode threat) : threat_(hwxml::RequireElement(std::move(threat))) {}

std::int32_t CHwThreat::Id() const { return CHwCommon::GetAtrributeLONGValue(threat_, "id"); }
std::string CHwThreat::Name() const { return CHwCommon::GetAtrributeSTRINGValue(threat_, "name"); }
std::string CHwThreat::Category() const { return CHwCommon::GetAtrributeSTRINGValue(threat_, "category"); }
int CHwThreat::RiskLevel() const { return CHwCommon::GetAtrributeINTValue(threat_, "level"); }
int CHwThreat::ActionTaken() const { return CHwCommon::GetAtrributeINTValue(threat_, "cleanerResult"); }
int CHwThreat::RecomendedAction() const { return CHwCommon::GetAtrributeINTValue(threat_, "adviseType"); }
void CHwThreat::SetRecomendedAction(int action) { CHwCommon::SetAtrributeINTValue(threat_, "actionRequested", action); }
std::optional<std::string> CHwThreat::Description() const { return hwxml::ChildText(threat_, "desc"); }
std::optional<std::string> CHwThreat::Advice() const { return hwxml::ChildText(threat_, "threatAdviceDetails"); }

int CHwThreat::InfectedFileCount() const {
  const pugi::xml_node traces = hwxml::FirstChildNamed(hwxml::ElementOf(threat_), "traces");
  int count = 0;
  for (pugi::xml_node child = traces.first_child(); child; child = child.next_sibling()) ++count;
  return count;
}

std::vector<std::unique_ptr<CHwTrace>> CHwThreat::GetTraces() const {
  const pugi::xml_node traces = hwxml::LastChildNamed(hwxml::ElementOf(threat_), "traces");
  return hwxml::NewViews<CHwTrace>(hwxml::DocumentOf(threat_), hwxml::ChildNodes(traces));
}

// CHwScanSummary

CHwScanSummary::CHwScanSummary(HwNode document) : document_(std::move(document)) {}

namespace {

std::optional<std::string> TextOrNone(const HwNode& document, const char* path, const char* attribute) {
  const HwNode element = hwxml::SelectedElement(document, path);
  if (!element.IsSet()) return std::nullopt;
  return CHwCommon::GetAtrributeSTRINGValue(element, attribute);
}

void FourNumbers(const HwNode& document, const char* path, const char* const (&names)[4], int* const (&out)[4]) {
  const HwNode element = hwxml::SelectedElement(document, path);
  if (!element.IsSet()) return;
  for (int i = 0; i < 4; ++i) *out[i] = CHwCommon::GetAtrributeINTValue(element, names[i]);
}

}  // namespace

std::optional<std::string> CHwScanSummary::ScanStartedAt() const { return TextOrNone(document_, kScanStamp, "start"); }
std::optional<std::string> CHwScanSummary::ScanEndAt() const { return TextOrNone(document_, kScanStamp, "end"); }
int CHwScanSummary::DefVersion() const { return hwxml::NumberAt(document_, kSummary, "threatDefinitionVersion", 0); }
int CHwScanSummary::ThreatsFound() const { return hwxml::NumberAt(document_, kThreatsFound, "found", 0); }
int CHwScanSummary::ThreatsCleaned() const { return hwxml::NumberAt(document_, kThreatsCleaned, "total", 0); }

void CHwScanSummary::GetScanTraces(int& processes, int& files, int& registry, int& cookies) const {
  FourNumbers(document_, kTracesScanned, {"processes", "files", "registry", "cookies"},
              {&processes, &files, &registry, &cookies});
}

void CHwScanSummary::GetFoundTraces(int& procMemory, int& files, int& registry, int& cookies) const {
  FourNumbers(document_, kTracesFound, {"procMemory", "files", "registry", "cookies"},
              {&procMemory, &files, &registry, &cookies});
}

std::string CHwScanSummary::ScanType() const {
  return CHwCommon::GetAtrributeSTRINGValue(hwxml::SelectedElement(document_, kSummary), "scanDescription");
}

void CHwScanSummary::SetScanType(std::string_view description) {
  const HwNode summary = hwxml::SelectedElement(document_, kSummary);
  if (summary.IsSet()) CHwCommon::SetAtrributeSTRINGValue(summary, "scanDescription", description);
}

// CHwResultsFactory

int CHwResultsFactory::Initialize(std::string_view text) {
  bool parsed = false;
  document_ = hwxml::LoadText(text, parsed);
  return parsed ? 0 : 1;
}

int CHwResultsFactory::InitializeWithFile(std::string_view path) {
  bool loaded = false;
  document_ = hwxml::LoadPathFile(path, loaded);
  return loaded ? 1 : 0;
}

std::string CHwResultsFactory::Save(std::string_view name) { return hwxml::SaveRecord(document_, kRecordFolder, name); }

std::string CHwResultsFactory::Text() const { return hwxml::Held(document_).Text(); }

std::unique_ptr<CHwScanSummary> CHwResultsFactory::GetScanSummary() const {
  return Guarded([&] { return std::make_unique<CHwScanSummary>(document_ ? document_->WrapDocument() : HwNode{}); });
}

std::vector<std::unique_ptr<CHwThreat>> CHwResultsFactory::GetThreats() const {
  hwxml::HwDocument& document = hwxml::Held(document_);
  return hwxml::NewViews<CHwThreat>(document, document.Select(kThreats));
}

void CHwResultsFactory::Close() { document_.reset(); }
