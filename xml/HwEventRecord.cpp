#include "xml/HwEventRecord.h"

#include "platform/debug_output.h"
#include "xml/HwCommon.h"
#include "xml/HwFactory.h"
#include "xml/HwViews.h"

namespace {

constexpr const char* kTemplate =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?> <HwEventLog Module=\"\" Event=\"\"></HwEventLog>";
constexpr const char* kRecord = "//HwEventLog";
constexpr const char* kFolder = "Event";

}  // namespace

// CHwEventLog

CHwEventLog::CHwEventLog(HwNode record) : record_(std::move(record)) {}

std::string CHwEventLog::Module() const { return CHwCommon::GetAtrributeSTRINGValue(record_, "Module"); }
void CHwEventLog::SetModule(std::string_view module) { CHwCommon::SetAtrributeSTRINGValue(record_, "Module", module); }
std::string CHwEventLog::Event() const { return CHwCommon::GetAtrributeSTRINGValue(record_, "Event"); }
void CHwEventLog::SetEvent(std::string_view event) { CHwCommon::SetAtrributeSTRINGValue(record_, "Event", event); }

// CHwEventLogFactory

int CHwEventLogFactory::Initialize() {
  bool parsed = false;
  document_ = hwxml::LoadText(kTemplate, parsed);
  return parsed ? 0 : 1;
}

int CHwEventLogFactory::Initialize(std::string_view path) {
  bool loaded = false;
  document_ = hwxml::LoadPathFile(path, loaded);
  // The parser's own answer: true is -1.
  platform::OutputDebugString(loaded ? "return value -1" : "return value 0");
  return loaded ? 1 : 0;
}

void CHwEventLogFactory::Save(std::string_view name) { hwxml::SaveRecord(document_, kFolder, name); }

std::unique_ptr<CHwEventLog> CHwEventLogFactory::GetEventLog() const {
  hwxml::HwDocument& document = hwxml::Held(document_);
  return hwxml::NewView<CHwEventLog>(document, document.SelectFirst(kRecord));
}

void CHwEventLogFactory::Close() { document_.reset(); }
