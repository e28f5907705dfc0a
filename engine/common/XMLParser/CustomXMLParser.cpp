#include "engine/common/XMLParser/CustomXMLParser.h"

#include <new>

#include "engine/common/Limits.h"
#include "engine/common/LogName.h"
#include "engine/common/ScopeTrace.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "platform/xml_dom.h"

namespace {

// Whitespace-only text, comments and processing instructions are kept: each is a node its
// reader walks (and may refuse). DOCTYPE declarations are skipped, so no DTD or entity is
// ever loaded.
constexpr dom::ParseRules kParseRules{pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_comments |
                                      pugi::parse_pi};
// The document as saved: no declaration; a carriage return in text as "&#13;", since a
// load reads a raw one as a line feed.
constexpr dom::TextForm kTextForm{"", true};

bool ReadWholeFile(std::string_view path, std::string& bytes, std::string& reason) {
  switch (dom::ReadFileBytes(path, kMaxXmlDocumentBytes, bytes)) {
    case dom::FileRead::kRead: return true;
    case dom::FileRead::kCannotOpen:
      if (!platform::FormatSystemMessage(platform::GetLastError(), reason)) reason = "The file cannot be opened.";
      while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
      return false;
    case dom::FileRead::kTooLarge: reason = "The document is larger than the engine accepts."; return false;
    case dom::FileRead::kCannotRead: reason = "The file cannot be read."; return false;
  }
  return false;
}

std::string ParseReason(const pugi::xml_parse_result& result) {
  return Format("%s (offset %I64d)", result.description(), static_cast<std::int64_t>(result.offset));
}

}  // namespace

HRESULT CxpHrCall(HRESULT hr, const char* file, int line, const char* logName, const char* message,
                  const char* expression) {
  if (FAILED(hr)) {
    ScopeTrace trace("CXP_HRCALL");
    trace.LogError("%s:%d:%s  HRCALL Failed: %s\n  0x%.8x = %s\n", file, line, logName ? logName : "",
                   message ? message : "", static_cast<std::uint32_t>(hr), expression);
  }
  return hr;
}

CustomXMLParser::CustomXMLParser() = default;

CustomXMLParser::~CustomXMLParser() { ReleaseDocument(); }

HRESULT CustomXMLParser::GetNewDomPtr(std::unique_ptr<XmlDocument>& document) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  document.reset();
  try {
    document = std::make_unique<XmlDocument>();
  } catch (const std::bad_alloc&) {
    trace.LogError("%s: CreateInstance failed 0x%X\n", kName, static_cast<std::uint32_t>(E_OUTOFMEMORY));
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

int CustomXMLParser::InitializeNewDocument() {
  static constexpr const char* kName = "CustomXMLParser::Initialize";
  ScopeTrace trace(kName);
  ReleaseDocument();
  const HRESULT hr = GetNewDomPtr(document_);
  if (FAILED(hr) || document_ == nullptr) {
    trace.LogError("%s: CreateInstance failed 0x%X\n", kName, static_cast<std::uint32_t>(hr));
    return -1;
  }
  return 0;
}

int CustomXMLParser::Initialize(std::string_view source, bool isFile) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  if (source.empty()) {
    // The address, never the text: an empty view need not end in a NUL.
    trace.LogError("%s: xmlDataSource is NULL=%X or empty", kName, static_cast<const void*>(source.data()));
    return -1;
  }
  if (InitializeNewDocument() != 0 || document_ == nullptr) {
    trace.LogError("%s: Initialize failed or pXMLDOMDoc is NULL!\n", kName);
    ReleaseDocument();
    return -1;
  }
  try {
    std::string reason;
    bool loaded = false;
    if (isFile) {
      std::string bytes;
      if (ReadWholeFile(source, bytes, reason)) {
        const dom::XmlLoad load =
            dom::Load(*document_, {.bytes = bytes.data(), .size = bytes.size(), .encoding = pugi::encoding_auto},
                      kParseRules);
        loaded = load.loaded;
        if (!loaded) reason = ParseReason(load.parse);
      }
    } else {
      const dom::XmlLoad load =
          dom::Load(*document_, {.bytes = source.data(), .size = source.size(), .encoding = pugi::encoding_utf8},
                    kParseRules);
      loaded = load.loaded;
      if (!loaded) reason = ParseReason(load.parse);
    }
    if (loaded) return 0;
    trace.LogError("%s: Failed to load XML file. %s\n ", kName, source);
    trace.LogError("Error Reason. %s\n", reason);
  } catch (const std::exception&) {
    trace.LogError("%s: caught a _com_error 0x%X\n", kName, static_cast<std::uint32_t>(E_FAIL));
  }
  ReleaseDocument();
  return -1;
}

int CustomXMLParser::Initialize(std::u16string_view text) { return Initialize(platform::Utf16ToUtf8(text), false); }

void CustomXMLParser::ReleaseDocument() { document_.reset(); }

int CustomXMLParser::Reset() { return 0; }

int CustomXMLParser::SaveToDisk(const std::string& fileName) { return SaveDocumentToDisk(document_.get(), fileName); }

int CustomXMLParser::SaveDocumentToDisk(XmlDocument* document, std::string_view fileName) {
  static constexpr const char* kName = "CustomXMLParser::SaveToDisk";
  ScopeTrace trace(kName);
  if (document == nullptr || fileName.empty()) {
    trace.LogError("%s: Bad file name<%X> or DOM ptr<%X>\n", kName, fileName.data(), document);
    return -1;
  }
  try {
    if (dom::SaveDocument(*document, fileName, kTextForm)) return 0;
    trace.LogError("%s: save failed. fileName<%s>\n ", kName, fileName);
  } catch (const std::exception&) {
    trace.LogError("%s: caught a _com_error 0x%X\n", kName, static_cast<std::uint32_t>(E_FAIL));
  }
  return -1;
}

int CustomXMLParser::GetMatchingNode(std::string_view path, XmlNode parent, XmlNode& node) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  node = XmlNode();
  if (!parent) {
    trace.LogError("%s: Null parent node passed. elemXPath<%s>\n ", kName, path);
    return -1;
  }
  const HRESULT hr = dom::SelectSingleNode(parent, path, node);
  if (FAILED(hr)) {
    trace.LogError("%s: selectSingleNode failed. elemXPath<%s>\n ", kName, path);
    trace.LogError("Error Reason. %s\n", "The path expression cannot be evaluated.");
    return -1;
  }
  return hr == S_OK ? 0 : 1;
}

int CustomXMLParser::GetDocMatchingNode(std::string_view path, XmlNode& node) {
  return GetMatchingNode(path, document_ ? XmlNode(*document_) : XmlNode(), node);
}

int CustomXMLParser::GetElemText(XmlNode node, std::string& text) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  text.clear();
  if (!node) return 0;
  try {
    text =
        node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata ? node.value() : dom::DescendantText(node);
    return 0;
  } catch (const std::bad_alloc&) {
    text.clear();
    trace.LogError("%s: get_text failed. ", kName);
    return -1;
  }
}

int CustomXMLParser::GetNodeAttribNameValues(XmlNode node, XmlAttributeMap& attributes) {
  static constexpr const char* kName = "CustomXMLParser::GetElemAttribNameValues";
  ScopeTrace trace(kName);
  attributes.clear();
  if (document_ == nullptr || !node) return 0;
  if (node.type() != pugi::node_element) return -1;  // text, comment, ...: no attribute list
  try {
    for (const pugi::xml_attribute& attribute : node.attributes()) attributes[attribute.name()] = attribute.value();
    return 0;
  } catch (const std::bad_alloc&) {
    trace.LogError("%s: caught a _com_error 0x%X\n", kName, static_cast<std::uint32_t>(E_OUTOFMEMORY));
    return -1;
  }
}

int CustomXMLParser::GetElemAttribNameValues(std::string_view path, XmlAttributeMap& attributes) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  if (document_ == nullptr) return 0;
  XmlNode node;
  const HRESULT hr = dom::SelectSingleNode(*document_, path, node);
  if (FAILED(hr)) {
    trace.LogError("%s: selectSingleNode failed. elemXPath<%s>\n ", kName, path);
    trace.LogError("Error Reason. %s\n", "The path expression cannot be evaluated.");
    return -1;
  }
  return GetNodeAttribNameValues(node, attributes);
}

bool CustomXMLParser::GetTextAttribute(XmlDocument* /*document*/, XmlNode node, std::string_view name,
                                       std::string& value) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  value.clear();
  try {
    XmlAttributeMap attributes;
    if (GetNodeAttribNameValues(node, attributes) != 0) return false;
    const auto found = attributes.find(std::string(name));
    if (found == attributes.end()) return false;
    value = found->second;
    return true;
  } catch (const std::exception&) {
    trace.LogError("%s: caught exception!", kName);
    return false;
  }
}

bool CustomXMLParser::GetDocTextAttribute(XmlNode node, std::string_view name, std::string& value) {
  return GetTextAttribute(document_.get(), node, name, value);
}

XmlNode CustomXMLParser::AddElement(XmlDocument* document, std::string_view name, XmlNode parent) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  XmlNode element;
  if (!CXP_HRCALL(dom::CreateElement(document, name, element), kName, "")) return XmlNode();
  if (parent) AppendChildToParent(element, parent);
  return element;
}

XmlNode CustomXMLParser::AddDocElement(std::string_view name, XmlNode parent) {
  return AddElement(document_.get(), name, parent);
}

bool CustomXMLParser::AddAttribute(XmlDocument* /*document*/, XmlNode element, std::string_view name,
                                   std::string_view value) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  return CXP_HRCALL(dom::SetAttribute(element, name, value), kName, "");
}

bool CustomXMLParser::AddDocAttribute(XmlNode element, std::string_view name, std::string_view value) {
  return AddAttribute(document_.get(), element, name, value);
}

bool CustomXMLParser::AddNumericAttribute(XmlDocument* document, XmlNode element, std::string_view name, unsigned value,
                                          bool hex) {
  return AddAttribute(document, element, name, Format(hex ? "%X" : "%u", value));
}

void CustomXMLParser::AppendChildToParent(XmlNode child, XmlNode parent) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  CXP_HRCALL(dom::AppendChild(parent, child), kName, "");
}

void CustomXMLParser::PrintComError(const char* context, const ComError& error) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  std::string message;
  const auto hr = static_cast<std::uint32_t>(error.hr);
  // Win32 errors wrapped in an HRESULT carry their system text.
  if ((hr & 0xFFFF0000u) == 0x80070000u) platform::FormatSystemMessage(hr & 0xFFFFu, message);
  const std::uint32_t tail = (std::uint32_t{error.iid.Data4[0]} << 24) | (std::uint32_t{error.iid.Data4[1]} << 16) |
                             (std::uint32_t{error.iid.Data4[2]} << 8) | error.iid.Data4[3];
  trace.LogError(
      "%s: caught a _com_error in context <%s>:\t\t\t\t\t\tHRESULT<0x%X>\t\t\t\t\t\tDESCRIPTION<%s>\t\t\t\t\t\t"
      "ERRORMESSAGE<%s>\t\t\t\t\t\tGUID<%s><%*.*X.%*.*X.%*.*X.%*.*X>\t\t\t\t\t\tSOURCE<%s>\n",
      kName, context ? context : "Unknown", hr, error.description, message, platform::StringFromGUID(error.iid), 4, 4,
      error.iid.Data1, 2, 2, error.iid.Data2, 2, 2, error.iid.Data3, 8, 8, tail, error.source);
}

std::string CustomXMLParser::DocumentText(const XmlDocument& document) {
  return dom::DocumentText(document, kTextForm);
}
