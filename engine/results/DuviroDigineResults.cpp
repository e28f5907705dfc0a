#include "engine/results/DuviroDigineResults.h"

#include <new>

#include "engine/common/FileUtils.h"
#include "engine/common/Format.h"
#include "engine/common/ScopeTrace.h"
#include "include/ResultsDocumentNames.h"
#include "engine/results/ScanErrors.h"
#include "engine/threat/CleanerOptions.h"
#include "engine/threat/DetectedThreats.h"
#include "engine/threat/DuviroDigineUtils.h"
#include "engine/threat/ScannerOptions.h"
#include "engine/threat/StatsSummary.h"
#include "engine/common/LogName.h"
#include "include/Qdte.h"
#include "platform/errors.h"
#include "platform/modules.h"
#include "platform/xml_dom.h"

namespace {

constexpr const char* kWriter = "DuviroDigineResults::GenerateXML";

// A new element appended to parent; null after the checked call's log line.
XmlNode Child(XmlDocument* document, XmlNode parent, std::string_view name, const char* logName = kWriter) {
  XmlNode element;
  if (!CXP_HRCALL(dom::CreateElement(document, name, element), logName, "createElement")) return XmlNode();
  if (!CXP_HRCALL(dom::AppendChild(parent, element), logName, "appendChild")) return XmlNode();
  return element;
}

bool Attr(XmlNode element, std::string_view name, std::string_view value, const char* logName = kWriter) {
  return CXP_HRCALL(dom::SetAttribute(element, name, value), logName, "setAttribute");
}
bool Unsigned(XmlNode element, std::string_view name, std::uint32_t value, const char* logName = kWriter) {
  return Attr(element, name, Format("%u", value), logName);
}
bool Signed(XmlNode element, std::string_view name, std::int32_t value, const char* logName = kWriter) {
  return Attr(element, name, Format("%d", value), logName);
}
bool Flag(XmlNode element, std::string_view name, bool value, const char* logName = kWriter) {
  return Attr(element, name, value ? "true" : "false", logName);
}
bool TextChild(XmlDocument* document, XmlNode parent, std::string_view name, std::string_view text,
               const char* logName) {
  XmlNode element = Child(document, parent, name, logName);
  return element && CXP_HRCALL(dom::SetText(element, text), logName, "put_text");
}

void WriteText(pugi::xml_writer& sink, std::string_view text) { sink.write(text.data(), text.size()); }

void Print(XmlNode element, pugi::xml_writer& sink) { element.print(sink, "", pugi::format_raw, pugi::encoding_utf8); }

// An element's start tag as the printer writes it: printed without children, its "/>"
// made ">".
bool PrintStartTag(XmlNode element, pugi::xml_writer& sink) {
  struct Collect final : pugi::xml_writer {
    std::string text;
    void write(const void* data, std::size_t size) override { text.append(static_cast<const char*>(data), size); }
  } tag;
  Print(element, tag);
  if (tag.text.size() < 2 || tag.text.compare(tag.text.size() - 2, 2, "/>") != 0) return false;
  tag.text.erase(tag.text.size() - 2);
  WriteText(sink, tag.text);
  WriteText(sink, ">");
  return true;
}

}  // namespace

// Where the document's text goes: counted only, or appended to a text as well.
class DuviroDigineResults::TextSink final : public pugi::xml_writer {
 public:
  explicit TextSink(std::string* text) : text_(text) {}
  void write(const void* data, std::size_t size) override {
    if (text_ != nullptr) text_->append(static_cast<const char*>(data), size);
    size_ += size;
  }
  std::size_t Size() const { return size_; }

 private:
  std::string* text_;
  std::size_t size_ = 0;
};

DuviroDigineResults::DuviroDigineResults() { SetDefaults(); }

DuviroDigineResults::~DuviroDigineResults() = default;

void DuviroDigineResults::SetDefaults() {
  detectedThreats_ = nullptr;
  scannerStats_ = nullptr;
  cleanerStats_ = nullptr;
  scannerOptions_ = nullptr;
  cleanerOptions_ = nullptr;
  utils_ = nullptr;
  scanErrors_ = nullptr;
  cleanErrors_ = nullptr;
}

bool DuviroDigineResults::Create(const ResultsParts& parts) {
  const char* const kName = HW_LOG_NAME;
  const auto& [detectedThreats, scannerStats, cleanerStats, scannerOptions, cleanerOptions, utils, scanErrors,
               cleanErrors] = parts;
  // The category actions are process-wide, so the cleaner options are optional here.
  if (detectedThreats == nullptr || scannerStats == nullptr || cleanerStats == nullptr || scannerOptions == nullptr ||
      utils == nullptr) {
    ScopeTrace(kName).LogError("%s: Bad input. pDT=%X  pCSS=%X  pSSS=%X  pCO=%X  pSO=%X pTEU=%X\n", kName,
                               static_cast<const void*>(detectedThreats), static_cast<const void*>(cleanerStats),
                               static_cast<const void*>(scannerStats), static_cast<const void*>(cleanerOptions),
                               static_cast<const void*>(scannerOptions), static_cast<const void*>(utils));
    platform::SetLastError(QDFW_ERROR_BAD_INPUT);
    return false;
  }
  detectedThreats_ = detectedThreats;
  scannerStats_ = scannerStats;
  cleanerStats_ = cleanerStats;
  scannerOptions_ = scannerOptions;
  cleanerOptions_ = cleanerOptions;
  utils_ = utils;
  scanErrors_ = scanErrors;
  cleanErrors_ = cleanErrors;
  return true;
}

bool DuviroDigineResults::Cleanup() {
  if (parser_ != nullptr) parser_->ReleaseDocument();
  parser_.reset();
  resultsText_.reset();
  return true;
}

bool DuviroDigineResults::Reset() {
  Cleanup();
  SetDefaults();
  return true;
}

bool DuviroDigineResults::InitXMLParser() {
  const char* const kName = HW_LOG_NAME;
  // A parser left by a failed generation or by the reader is released first.
  Cleanup();
  try {
    parser_ = std::make_unique<CustomXMLParser>();
  } catch (const std::bad_alloc&) {
    ScopeTrace(kName).LogError("%s: Unable to allocate memory for CustomXMLParser\n", kName);
    platform::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  if (parser_->InitializeNewDocument() != 0) {
    ScopeTrace(kName).LogError("%s: Failed to initialize CustomXMLParser\n", kName);
    parser_.reset();
    return false;
  }
  return true;
}

bool DuviroDigineResults::InitXMLParser2(std::string_view document) {
  const char* const kName = HW_LOG_NAME;
  if (parser_ != nullptr) parser_->ReleaseDocument();
  parser_.reset();
  try {
    parser_ = std::make_unique<CustomXMLParser>();
  } catch (const std::bad_alloc&) {
    ScopeTrace(kName).LogError("%s: Unable to allocate memory for CustomXMLParser\n", kName);
    platform::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  if (parser_->Initialize(document, false) != 0) {
    ScopeTrace(kName).LogError("%s: Failed to initialize CustomXMLParser\n", kName);
    parser_.reset();
    return false;
  }
  return true;
}

const char* DuviroDigineResults::ToXML() {
  const char* const kName = HW_LOG_NAME;
  if (resultsText_ != nullptr) return resultsText_->c_str();
  if (!InitXMLParser() || parser_ == nullptr || parser_->Document() == nullptr) {
    ScopeTrace(kName).LogError("%s: pCXP=%X or DOM Ptr pointer is NULL!\n", kName,
                               static_cast<const void*>(parser_.get()),
                               static_cast<const void*>(parser_ ? parser_->Document() : nullptr));
    return nullptr;
  }
  return GenerateXML();
}

bool DuviroDigineResults::GetMyVersion(std::string& version) {
  const char* const kName = HW_LOG_NAME;
  version.clear();
  std::string path;
  const HMODULE module = platform::GetModuleHandle("QDTE.dll");
  if (module == nullptr || platform::GetModuleFileName(module, path) == 0 || path.empty()) {
    ScopeTrace(kName).LogError("%s: Failed to get module name, ec=%d", kName,
                               static_cast<int>(platform::GetLastError()));
    return false;
  }
  FileUtils files;
  files.GetMyVersionStr(path.c_str(), "FileVersion", version, true);
  return !version.empty();
}

const char* DuviroDigineResults::GenerateXML() {
  ScopeTrace log(kWriter);
  if (detectedThreats_ == nullptr || scannerStats_ == nullptr || cleanerStats_ == nullptr ||
      scannerOptions_ == nullptr) {
    log.LogError("%s: results object not bound\n", kWriter);
    platform::SetLastError(QDFW_ERROR_NULL_OBJECT);
    return nullptr;
  }
  try {
    std::string version;
    GetMyVersion(version);
    // Each section, and each threat, is built alone and printed at once, so no tree of the
    // whole document is ever held. A first pass measures the text so that the second
    // writes it into one buffer of its final size.
    TextSink measure(nullptr);
    if (!StreamDocument(version, measure)) return nullptr;
    auto text = std::make_unique<std::string>();
    text->reserve(measure.Size());
    TextSink sink(text.get());
    const bool written = StreamDocument(version, sink);
    parser_->Document()->reset();
    if (!written) return nullptr;
    resultsText_ = std::move(text);
    return resultsText_->c_str();
  } catch (const std::exception&) {
    CustomXMLParser::PrintComError(kWriter, ComError{E_OUTOFMEMORY, "out of memory", kWriter, {}});
    resultsText_.reset();
    return nullptr;
  }
}

XmlNode DuviroDigineResults::FreshRoot() {
  XmlDocument* document = parser_->Document();
  document->reset();
  return Child(document, *document, results_names::kRoot);
}

bool DuviroDigineResults::FlushSections(XmlNode root, pugi::xml_writer& sink) {
  if (!root) return false;
  for (XmlNode child = root.first_child(); child; child = child.next_sibling()) Print(child, sink);
  return true;
}

bool DuviroDigineResults::StreamDocument(const std::string& version, TextSink& sink) {
  XmlDocument* document = parser_->Document();
  XmlNode root = FreshRoot();
  if (!root || !Attr(root, "version", version) || !PrintStartTag(root, sink)) return false;
  root = FreshRoot();
  if (!root || !WriteSummary(document, root) || !FlushSections(root, sink)) return false;
  root = FreshRoot();
  if (!root || !WriteScannerOptions(document, root) || !FlushSections(root, sink)) return false;
  root = FreshRoot();
  if (!root || !WriteCleanerOptions(document, root) || !FlushSections(root, sink)) return false;
  if (!WriteThreats(document, sink)) return false;
  WriteText(sink, "</");
  WriteText(sink, results_names::kRoot);
  WriteText(sink, ">");
  return true;
}

bool DuviroDigineResults::WriteErrors(XmlDocument* document, XmlNode parent, const ScanErrors* errors) {
  XmlNode list = Child(document, parent, "errors");
  if (!list) return false;
  if (errors == nullptr) return true;
  const std::vector<ScanError> copy = errors->Errors();
  for (const ScanError& error : copy) {
    XmlNode element = Child(document, list, "error");
    // Signed, as the reader takes them: an HRESULT code survives the round trip.
    if (!element || !Signed(element, "action", error.GetAction()) || !Attr(element, "item", error.GetItem()) ||
        !Signed(element, "code", error.GetCode()) || !Attr(element, "time", error.GetTime())) {
      return false;
    }
  }
  return true;
}

bool DuviroDigineResults::WriteSummary(XmlDocument* document, XmlNode root) {
  XmlNode summary = Child(document, root, "summary");
  if (!summary || !Attr(summary, "scanGUID", detectedThreats_->GetScanGuid()) ||
      !Attr(summary, "scanDescription", scannerOptions_->GetScanDescription()) ||
      !Attr(summary, "threatDefinitionVersion", detectedThreats_->GetIdxVersion())) {
    return false;
  }

  XmlNode scanner = Child(document, summary, "scannerResults");
  XmlNode threats = scanner ? Child(document, scanner, "numThreats") : XmlNode();
  if (!threats || !Unsigned(threats, "found", scannerStats_->GetThreatsFound()) ||
      !Unsigned(threats, "ignored", scannerStats_->GetThreatsIgnored())) {
    return false;
  }
  for (const bool scanned : {true, false}) {
    XmlNode counters = Child(document, scanner, scanned ? "numTracesScanned" : "numTracesFound");
    if (!counters) return false;
    std::uint32_t total = 0;
    for (const results_names::Counter& counter : results_names::kCounters) {
      const std::uint32_t value =
          scanned ? scannerStats_->GetTracesScanned(counter.index) : scannerStats_->GetTracesFound(counter.index);
      total += value;
      if (!Unsigned(counters, counter.name, value)) return false;
    }
    if (!Unsigned(counters, "total", total)) return false;
  }
  scannerStats_->StampStartTime();
  scannerStats_->StampEndTime();
  XmlNode stamp = Child(document, scanner, "dateTimeStampUTC");
  if (!stamp || !Attr(stamp, "start", scannerStats_->GetStartTime()) ||
      !Attr(stamp, "end", scannerStats_->GetEndTime()) || !WriteErrors(document, scanner, scanErrors_)) {
    return false;
  }

  XmlNode cleaner = Child(document, summary, "cleanerResults");
  threats = cleaner ? Child(document, cleaner, "numThreats") : XmlNode();
  const std::uint32_t total = cleanerStats_->GetThreatsDeleted() + cleanerStats_->GetThreatsQuarantined() +
                              cleanerStats_->GetThreatsIgnored() + cleanerStats_->GetThreatsReportOnly();
  if (!threats || !Unsigned(threats, "deleted", cleanerStats_->GetThreatsDeleted()) ||
      !Unsigned(threats, "quarantined", cleanerStats_->GetThreatsQuarantined()) ||
      !Unsigned(threats, "ignored", cleanerStats_->GetThreatsIgnored()) ||
      !Unsigned(threats, "reportonly", cleanerStats_->GetThreatsReportOnly()) || !Unsigned(threats, "total", total)) {
    return false;
  }
  stamp = Child(document, cleaner, "dateTimeStampUTC");
  return stamp && Attr(stamp, "start", cleanerStats_->GetStartTime()) &&
         Attr(stamp, "end", cleanerStats_->GetEndTime()) && WriteErrors(document, cleaner, cleanErrors_);
}

bool DuviroDigineResults::WriteScannerOptions(XmlDocument* document, XmlNode root) {
  XmlNode options = Child(document, root, "scannerOptions");
  if (!options) return false;
  for (const results_names::OptionAttribute& option : results_names::kOptionAttributes) {
    bool ok = false;
    switch (option.index) {
      case results_names::kLowRiskOption:
        ok = Flag(options, option.name, ScannerOptions::GetLowRiskThreatDetection());
        break;
      // Written signed so that any stored value reads back unchanged.
      case results_names::kMaxLengthOption: ok = Signed(options, option.name, scannerOptions_->maxCheckFileLen); break;
      case results_names::kMinLengthOption: ok = Signed(options, option.name, scannerOptions_->minCheckFileLen); break;
      default: {
        bool value = false;
        scannerOptions_->GetOption(static_cast<QdfwScanOption>(option.index), &value);
        ok = Flag(options, option.name, value);
      }
    }
    if (!ok) return false;
  }
  XmlNode included = Child(document, options, "userIncludedPaths");
  if (!included) return false;
  for (const std::string& path : scannerOptions_->IncludedPaths()) {
    XmlNode element = Child(document, included, "path");
    if (!element || !Attr(element, "value", path)) return false;
  }
  XmlNode excluded = Child(document, options, "userExcludedPaths");
  if (!excluded) return false;
  for (const std::string& path : scannerOptions_->ExcludedPaths()) {
    XmlNode element = Child(document, excluded, "path");
    if (!element || !Attr(element, "value", path)) return false;
  }
  XmlNode ignored = Child(document, options, "ignoredThreats");
  if (!ignored) return false;
  for (const std::int32_t id : ScannerOptions::CopyIgnoredThreats()) {
    XmlNode element = Child(document, ignored, "threat");
    if (!element || !Unsigned(element, "id", static_cast<std::uint32_t>(id))) return false;
  }
  return true;
}

// The category actions are process-wide: the element is written whether or not cleaner
// options are bound, so every document carries the whole skeleton.
bool DuviroDigineResults::WriteCleanerOptions(XmlDocument* document, XmlNode root) {
  XmlNode options = Child(document, root, "cleanerOptions");
  if (!options) return false;
  const CleanerOptions::CategoryActions actions = CleanerOptions::GetThreatCategoryActions();
  for (const auto& [name, action] : actions) {
    XmlNode element = Child(document, options, "threatCategoryActions");
    if (!element || !Attr(element, "name", name) || !Signed(element, "action", action)) return false;
  }
  return true;
}

bool DuviroDigineResults::WriteThreats(XmlDocument* document, TextSink& sink) {
  ScopeTrace log(kWriter);
  std::string display;
  bool any = false;
  for (const auto& [key, entry] : detectedThreats_->GetThreats()) {
    if (entry == nullptr) {
      log.LogWarning("%s: Unexpected null value of threat trace pointer.. Ignoring it for now\n!", kWriter);
      continue;
    }
    if (entry->GetCleanerResult() == 2) continue;  // ignored on request while cleaning
    XmlNode holder = FreshRoot();
    XmlNode threat = holder ? Child(document, holder, "threat") : XmlNode();
    if (!threat || AddThreatAttributes(document, entry.get(), threat, {.withChildren = true}) < 0 ||
        !Signed(threat, "actionRequested", entry->GetRequestedAction()) ||
        !Signed(threat, "cleanerResult", entry->GetCleanerResult())) {
      return false;
    }
    XmlNode traces = Child(document, threat, "traces");
    if (!traces) return false;
    for (const auto& trace : entry->GetTraces()) {
      if (trace == nullptr) {
        log.LogWarning("%s: Unexpected null value of trace pointer.. Ignoring it for now\n!", kWriter);
        continue;
      }
      XmlNode element = Child(document, traces, "trace");
      if (!element) {
        log.LogError("%s: unable to create trace element", kWriter);
        return false;
      }
      trace->BuildTraceKey(display);
      if (!Unsigned(element, "type", trace->GetTraceType()) || !Attr(element, "dispValue", display)) return false;
      if (!trace->AddTraceInfoToXML(parser_.get(), element)) {
        log.LogError("%s: Failed to add trace info", kWriter);
        return false;
      }
    }
    if (!any) WriteText(sink, "<threats>");
    any = true;
    Print(threat, sink);
  }
  WriteText(sink, any ? "</threats>" : "<threats/>");
  return true;
}

int DuviroDigineResults::AddThreatAttributes(XmlDocument* document, ThreatTraces* threat, XmlNode element,
                                             const ThreatElementForm& form) {
  const char* const kName = HW_LOG_NAME;
  const auto& [idName, withChildren] = form;
  if (threat == nullptr || !element) {
    ScopeTrace(kName).LogError("%s: threat<%X> or element is NULL\n", kName, static_cast<const void*>(threat));
    return -1;
  }
  const ThreatData& data = threat->GetThreatData();
  std::int32_t adviseType = data.adviseType;
  const CleanerOptions::CategoryActions actions = CleanerOptions::GetThreatCategoryActions();
  if (auto found = actions.find(data.category); found != actions.end()) {
    adviseType = found->second;
  } else if (found = actions.find("default"); found != actions.end()) {
    adviseType = found->second;
  }
  const bool ok =
      Unsigned(element, idName.empty() ? std::string_view("id") : idName, data.threatId, kName) &&
      Attr(element, "name", data.name, kName) && Signed(element, "level", data.level, kName) &&
      Attr(element, "category", data.category, kName) && Attr(element, "type", data.type, kName) &&
      Attr(element, "quarantineId", threat->GetQuarantineId(), kName) &&
      Signed(element, "adviseType", adviseType, kName) && Flag(element, "canQuarantine", data.canQuarantine, kName) &&
      Attr(element, "author", data.author, kName) && Signed(element, "optionalScan", data.optionalScan, kName);
  if (!ok) return -1;
  if (!withChildren) return 0;
  if (!TextChild(document, element, "authorURL", data.authorURL, kName) ||
      !TextChild(document, element, "desc", data.description, kName) ||
      !TextChild(document, element, "threatAdviceDetails", data.advice, kName) ||
      !TextChild(document, element, "customData", data.customData, kName)) {
    return -1;
  }
  return 0;
}
