#include "engine/threat/BufferTrace.h"

#include "include/Qdte.h"
#include <cstdlib>

#include "engine/common/ScopeTrace.h"
#include "engine/threat/TraceCleaning.h"
#include "engine/common/LogName.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "platform/xml_dom.h"

namespace {
constexpr const char* kComSource = "..\\Threat\\BufferTrace";
}  // namespace

BufferTrace::BufferTrace() : buffer(nullptr), bufferLength(0), cleanBuffer(nullptr), cleanLength(0) {
  BufferTrace::SetDefaults();
}

BufferTrace::~BufferTrace() { FreeCleanBuffer(); }

void BufferTrace::FreeCleanBuffer() {
  std::free(cleanBuffer);
  cleanBuffer = nullptr;
  cleanLength = 0;
}

void BufferTrace::SetDefaults() {
  Trace::SetDefaults();
  // A reset trace must not keep pointing at bytes it no longer describes.
  buffer = nullptr;
  bufferLength = 0;
}

void BufferTrace::Init(const char* name, const BYTE* bytes, DWORD length) {
  key = name ? name : "";
  data = key;
  buffer = bytes;
  bufferLength = bytes != nullptr ? length : 0;
}

void BufferTrace::ReleaseBorrowedBuffer() {
  buffer = nullptr;
  bufferLength = 0;
}

void BufferTrace::TakeCleanBuffer(BYTE*& copy, DWORD& length) {
  copy = cleanBuffer;
  length = cleanBuffer != nullptr ? cleanLength : 0;
  cleanBuffer = nullptr;
  cleanLength = 0;
}

std::unique_ptr<Trace> BufferTrace::Clone() const {
  return CloneAs<BufferTrace>("BufferTrace::Clone", "BufferTrace", [this](BufferTrace& copy) {
    copy.key = key;
    copy.data = data;
    copy.buffer = buffer;
    copy.bufferLength = bufferLength;
    copy.isFileInfector = isFileInfector;
    copy.crc8 = crc8;
    copy.md5 = md5;
    copy.detectionType = detectionType;
  });
}

int BufferTrace::Quarantine() {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace log(kName);
  if (key.empty()) {
    log.LogError("%s: fileName unexpected empty", kName);
    platform::SetLastError(QDFW_ERROR_NULL_OBJECT);
    return 0;
  }
  if (buffer == nullptr || bufferLength == 0) {
    // The caller's bytes went with the call that lent them: nothing safe to read.
    log.LogError("%s: buffer of fileName %s is no longer available", kName, key);
    platform::SetLastError(QDFW_ERROR_NULL_OBJECT);
    return 0;
  }
  log.LogMessage("%s: Attempting to quarantine buffer with fileName %s", kName, key);
  CleaningUtils* cleaning = cleaningContext ? cleaningContext->cleaningUtils : nullptr;
  FileFix* fix = cleaning ? cleaning->GetFileFix() : nullptr;
  if (fix == nullptr) {
    log.LogError("%s: no quarantine record for buffer with fileName %s", kName, key);
    platform::SetLastError(QDFW_ERROR_NULL_OBJECT);
    return 0;
  }
  if (!cleaning->ReportCleanerProgress(trace_kinds::kBuffer.kind, key.c_str())) {
    log.LogDebug("%s: cleaning aborted", kName);
    return 3;
  }
  FreeCleanBuffer();  // a copy from an earlier run that was never taken
  const RemediatedBuffer remedy = fix->RemediateBuffer(buffer, bufferLength, key.c_str(),
                                                       {.fileInfector = isFileInfector,
                                                        .crc8Low = crc8.low,
                                                        .crc8High = crc8.high,
                                                        .md5 = md5,
                                                        .detectionType = detectionType});
  cleanBuffer = remedy.cleanCopy;
  cleanLength = remedy.cleanLength;
  const int status = remedy.status;
  if (status == -2) {
    log.LogMessage("%s: Unable to move file<%s> to quarantine", kName, key);
    return 1;
  }
  if (status == -3 || status == -1) {
    log.LogError("%s: Failure in quarantine buffer with fileName=%s eRCE=%d", kName, key, status);
    return 0;
  }
  return 1;
}

bool BufferTrace::AddTraceInfoToXML(CustomXMLParser* parser, XmlNode element) const {
  const char* const kName = HW_LOG_NAME;
  if (parser == nullptr || parser->Document() == nullptr || !element) {
    ScopeTrace log(kName);
    log.LogError("%s: pXMLDom=%X or peParent=%X are NULL", kName, parser, element ? 1 : 0);
    platform::SetLastError(QDFW_ERROR_BAD_INPUT);
    return false;
  }
  XmlNode path;
  if (!CXP_HRCALL(dom::CreateElement(parser->Document(), "path", path), kComSource, "createElement failed") ||
      !CXP_HRCALL(dom::SetText(path, key), kComSource, "put_text failed") ||
      !CXP_HRCALL(dom::AppendChild(element, path), kComSource, "appendChild failed")) {
    return false;
  }
  if ((crc8.low != 0 || crc8.high != 0) && !AddTraceAttribute(parser, element, "crc8", crc8)) return false;
  if (!md5.empty() && !AddTraceAttribute(parser, element, "md5", std::string_view(md5))) return false;
  if (detectionType != 0 && !AddTraceAttribute(parser, element, "detectionType", detectionType, {})) return false;
  return true;
}

bool BufferTrace::ParseTraceInfo(CustomXMLParser* parser, XmlNode element) {
  const char* const kName = HW_LOG_NAME;
  const TraceAttributes attributes(parser, element);
  ScopeTrace log(kName);
  if (parser == nullptr || !element) {
    platform::SetLastError(QDFW_ERROR_BAD_INPUT);
    return false;
  }
  bool sawChild = false;
  for (XmlNode child = element.first_child(); child; child = child.next_sibling()) {
    sawChild = true;
    if (child.type() != pugi::node_element || !platform::EqualsNoCase(child.name(), "path")) continue;
    std::string text;
    if (parser->GetElemText(child, text) != 0) {
      log.LogError("%s: Failed to get path value for file trace", kName);
      platform::SetLastError(QDFW_ERROR_XML);
      return false;
    }
    if (text.empty()) {
      log.LogError("%s: file trace has empty path tag", kName);
      platform::SetLastError(QDFW_ERROR_XML);
      return false;
    }
    key = text;
  }
  GetTraceAttribute(attributes, "crc8", crc8);
  GetTraceAttribute(attributes, "md5", md5);
  GetTraceAttribute(attributes, "detectionType", detectionType, {});
  if (!sawChild) return false;
  if (key.empty()) {
    log.LogError("%s: filepath not set", kName);
    platform::SetLastError(QDFW_ERROR_NULL_OBJECT);
    return false;
  }
  return true;
}

bool BufferTrace::ParseTraceInfo(const TraceAttributes&) {
  platform::SetLastError(QDFW_ERROR_BAD_INPUT);
  return false;
}

const TraceKindInfo& BufferTrace::KindInfo() const { return trace_kinds::kBuffer; }
