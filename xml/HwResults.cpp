#include "xml/HwResults.h"

#include <initializer_list>
#include <string_view>

#include "include/ResultsDocumentNames.h"
#include "xml/HwCommon.h"
#include "xml/HwFactory.h"
#include "xml/HwViews.h"

using hwxml::Guarded;
namespace names = results_names;

namespace {

// Paths below the root, each name matched as the document's readers match it.
using Path = std::initializer_list<std::string_view>;
const Path kSummary = {names::kSummary};
const Path kScanStamp = {names::kSummary, names::kScannerResults, names::kDateTimeStamp};
const Path kThreatsFound = {names::kSummary, names::kScannerResults, names::kNumThreats};
const Path kTracesScanned = {names::kSummary, names::kScannerResults, names::kNumTracesScanned};
const Path kTracesFound = {names::kSummary, names::kScannerResults, names::kNumTracesFound};
const Path kThreatsCleaned = {names::kSummary, names::kCleanerResults, names::kNumThreats};
constexpr const char* kRecordFolder = "ManualScan";

// The element at a path below the root of the document a view holds, wrapped for the
// attribute helpers; unset when there is none. E_POINTER when the view holds no document.
HwNode ResultsElement(const HwNode& document, Path path) {
  hwxml::HwDocument& held = hwxml::DocumentOf(document);
  const pugi::xml_node element = names::ElementAt(names::RootOf(hwxml::NodeOf(document)), path);
  return element ? held.Wrap(element) : HwNode{};
}

int NumberAt(const HwNode& document, Path path, const char* name, int fallback) {
  const HwNode element = ResultsElement(document, path);
  return element.IsSet() ? CHwCommon::GetAtrributeINTValue(element, name) : fallback;
}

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
int CHwThreat::RecomendedAction() const { return CHwCommon::GetAtrributeINTValue(threat_, names::kAdviseType); }
void CHwThreat::SetRecomendedAction(int action) {
  CHwCommon::SetAtrributeINTValue(threat_, names::kActionRequested, action);
}
std::optional<std::string> CHwThreat::Description() const { return hwxml::ChildText(threat_, "desc"); }
std::optional<std::string> CHwThreat::Advice() const { return hwxml::ChildText(threat_, "threatAdviceDetails"); }

int CHwThreat::InfectedFileCount() const {
  const pugi::xml_node traces = hwxml::FirstChildNamed(hwxml::ElementOf(threat_), names::kTraces);
  int count = 0;
  for (pugi::xml_node child = traces.first_child(); child; child = child.next_sibling()) ++count;
  return count;
}

std::vector<std::unique_ptr<CHwTrace>> CHwThreat::GetTraces() const {
  const pugi::xml_node traces = hwxml::LastChildNamed(hwxml::ElementOf(threat_), names::kTraces);
  return hwxml::NewViews<CHwTrace>(hwxml::DocumentOf(threat_), hwxml::ChildNodes(traces));
}

// CHwScanSummary

CHwScanSummary::CHwScanSummary(HwNode document) : document_(std::move(document)) {}

namespace {

std::optional<std::string> TextOrNone(const HwNode& document, Path path, const char* attribute) {
  const HwNode element = ResultsElement(document, path);
  if (!element.IsSet()) return std::nullopt;
  return CHwCommon::GetAtrributeSTRINGValue(element, attribute);
}

void FourNumbers(const HwNode& document, Path path, const char* const (&names)[4], int* const (&out)[4]) {
  const HwNode element = ResultsElement(document, path);
  if (!element.IsSet()) return;
  for (int i = 0; i < 4; ++i) *out[i] = CHwCommon::GetAtrributeINTValue(element, names[i]);
}

}  // namespace

std::optional<std::string> CHwScanSummary::ScanStartedAt() const { return TextOrNone(document_, kScanStamp, "start"); }
std::optional<std::string> CHwScanSummary::ScanEndAt() const { return TextOrNone(document_, kScanStamp, "end"); }
int CHwScanSummary::DefVersion() const { return NumberAt(document_, kSummary, "threatDefinitionVersion", 0); }
int CHwScanSummary::ThreatsFound() const { return NumberAt(document_, kThreatsFound, names::kFound, 0); }
int CHwScanSummary::ThreatsCleaned() const { return NumberAt(document_, kThreatsCleaned, names::kTotal, 0); }

void CHwScanSummary::GetScanTraces(int& processes, int& files, int& registry, int& cookies) const {
  FourNumbers(document_, kTracesScanned, {"processes", "files", "registry", "cookies"},
              {&processes, &files, &registry, &cookies});
}

void CHwScanSummary::GetFoundTraces(int& procMemory, int& files, int& registry, int& cookies) const {
  FourNumbers(document_, kTracesFound, {"procMemory", "files", "registry", "cookies"},
              {&procMemory, &files, &registry, &cookies});
}

int CHwScanSummary::ArchiveMembersScanned() const { return NumberAt(document_, kTracesScanned, "archives", 0); }
int CHwScanSummary::ArchiveMembersFound() const { return NumberAt(document_, kTracesFound, "archives", 0); }

std::string CHwScanSummary::ScanType() const {
  return CHwCommon::GetAtrributeSTRINGValue(ResultsElement(document_, kSummary), "scanDescription");
}

void CHwScanSummary::SetScanType(std::string_view description) {
  const HwNode summary = ResultsElement(document_, kSummary);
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
  // Every threat of every threats element, in document order.
  std::vector<pugi::xml_node> threats;
  const pugi::xml_node root = names::RootOf(hwxml::NodeOf(document.WrapDocument()));
  for (pugi::xml_node list = root.first_child(); list; list = list.next_sibling()) {
    if (!names::ElementNameIs(list.name(), names::kThreats)) continue;
    for (pugi::xml_node child = list.first_child(); child; child = child.next_sibling()) {
      if (names::ElementNameIs(child.name(), names::kThreat)) threats.push_back(child);
    }
  }
  return hwxml::NewViews<CHwThreat>(document, threats);
}

void CHwResultsFactory::Close() { document_.reset(); }
