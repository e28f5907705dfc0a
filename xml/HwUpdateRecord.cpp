#include "xml/HwUpdateRecord.h"

#include "xml/HwCommon.h"
#include "xml/HwFactory.h"
#include "xml/HwViews.h"

namespace {

constexpr const char* kTemplate =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?> <HwUpdateLog DownloadedLatestVersion=\"\" Status=\"\" Source=\"\">"
    "</HwUpdateLog>";
constexpr const char* kRecord = "//HwUpdateLog";
constexpr const char* kFolder = "Update";

}  // namespace

// CHwUpdateLog

CHwUpdateLog::CHwUpdateLog(HwNode record) : record_(hwxml::RequireElement(std::move(record))) {}

std::string CHwUpdateLog::LatestDownloadedVersion() const {
  return CHwCommon::GetAtrributeSTRINGValue(record_, "DownloadedLatestVersion");
}
void CHwUpdateLog::SetLatestDownloadedVersion(std::string_view version) {
  CHwCommon::SetAtrributeSTRINGValue(record_, "DownloadedLatestVersion", version);
}
std::string CHwUpdateLog::Status() const { return CHwCommon::GetAtrributeSTRINGValue(record_, "Status"); }
void CHwUpdateLog::SetStatus(std::string_view status) { CHwCommon::SetAtrributeSTRINGValue(record_, "Status", status); }
std::string CHwUpdateLog::Source() const { return CHwCommon::GetAtrributeSTRINGValue(record_, "Source"); }
void CHwUpdateLog::SetSource(std::string_view source) { CHwCommon::SetAtrributeSTRINGValue(record_, "Source", source); }

// CHwUpdateLogFactory

int CHwUpdateLogFactory::Initialize() {
  bool parsed = false;
  document_ = hwxml::LoadText(kTemplate, parsed);
  return parsed ? 0 : 1;
}

int CHwUpdateLogFactory::Initialize(std::string_view path) {
  bool loaded = false;
  document_ = hwxml::LoadPathFile(path, loaded);
  return loaded ? 1 : 0;
}

void CHwUpdateLogFactory::Save(std::string_view name) { hwxml::SaveRecord(document_, kFolder, name); }

std::unique_ptr<CHwUpdateLog> CHwUpdateLogFactory::GetUpdateLog() const {
  hwxml::HwDocument& document = hwxml::Held(document_);
  return hwxml::NewView<CHwUpdateLog>(document, document.SelectFirst(kRecord));
}

void CHwUpdateLogFactory::Close() { document_.reset(); }
