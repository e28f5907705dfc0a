#include "xml/HwQuarantineRecord.h"

#include <pugixml.hpp>
#include <string_view>

#include "xml/HwCommon.h"
#include "xml/HwFactory.h"
#include "xml/HwViews.h"

namespace {

constexpr const char* kRecord = "//QdfwQuarantineRecordXML";
constexpr const char* kFixes = "//QdfwQuarantineRecordXML/fixes/fix";
// A record as the service hands it out, and one of a file quarantined by hand, holds no
// fix: its objects are its traces, whose kind is their "type".
constexpr const char* kTraces = "//QdfwQuarantineRecordXML/traces/trace";

bool IsTrace(const HwNode& node) { return std::string_view(pugi::xml_node(node.node).name()) == "trace"; }

}  // namespace

// CHwQuarantinedFile

CHwQuarantinedFile::CHwQuarantinedFile(HwNode fix) : fix_(std::move(fix)) {}

int CHwQuarantinedFile::Type() const {
  return CHwCommon::GetAtrributeINTValue(fix_, IsTrace(fix_) ? "type" : "traceType");
}
std::string CHwQuarantinedFile::Path() const { return CHwCommon::GetAtrributeSTRINGValue(fix_, "dispValue"); }

// CHwQurantineResult

CHwQurantineResult::CHwQurantineResult(HwNode record) : record_(hwxml::RequireElement(std::move(record))) {}

std::string CHwQurantineResult::QurantineId() const {
  return CHwCommon::GetAtrributeSTRINGValue(record_, "quarantineId");
}
std::int32_t CHwQurantineResult::ThreadId() const { return CHwCommon::GetAtrributeLONGValue(record_, "threatId"); }
std::string CHwQurantineResult::ThreatName() const { return CHwCommon::GetAtrributeSTRINGValue(record_, "name"); }
std::string CHwQurantineResult::CategoryName() const { return CHwCommon::GetAtrributeSTRINGValue(record_, "category"); }
int CHwQurantineResult::ThreatLevel() const { return CHwCommon::GetAtrributeINTValue(record_, "level"); }
std::string CHwQurantineResult::DateTime() const {
  return CHwCommon::GetAtrributeSTRINGValue(record_, "dateTimeStampUTC");
}
int CHwQurantineResult::Source() const { return CHwCommon::GetAtrributeINTValue(record_, "Source"); }
std::optional<std::string> CHwQurantineResult::Description() const { return hwxml::ChildText(record_, "desc"); }
std::optional<std::string> CHwQurantineResult::Advice() const {
  return hwxml::ChildText(record_, "threatAdviceDetails");
}

std::vector<std::unique_ptr<CHwQuarantinedFile>> CHwQurantineResult::GetQuranantinedFiles() const {
  hwxml::HwDocument& document = hwxml::DocumentOf(record_);
  std::vector<pugi::xml_node> objects = document.Select(kFixes);
  if (objects.empty()) objects = document.Select(kTraces);
  return hwxml::NewViews<CHwQuarantinedFile>(document, objects);
}

// CHwQurantineResultFactory

int CHwQurantineResultFactory::Initialize(std::string_view text) {
  bool parsed = false;
  document_ = hwxml::LoadText(text, parsed);
  return parsed ? 0 : 1;
}

int CHwQurantineResultFactory::InitializeWithFile(std::string_view path) {
  bool loaded = false;
  document_ = hwxml::LoadPathFile(path, loaded);
  return loaded ? 0 : 1;
}

std::unique_ptr<CHwQurantineResult> CHwQurantineResultFactory::GetQurantineResults() const {
  hwxml::HwDocument& document = hwxml::Held(document_);
  return hwxml::NewView<CHwQurantineResult>(document, document.SelectFirst(kRecord));
}

void CHwQurantineResultFactory::Close() { hwxml::ReleaseHeld(document_); }
