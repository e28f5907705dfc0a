/*
 * Holds a running process as a file trace whose key is the executable's path, together with its id
 * and the threads and modules gathered for it. The trace key joins id and path, so two runs of one
 * executable stay apart. Clone and the XML carry the identity and file facts but not the thread
 * and module maps. Reset empties those maps and then restores the defaults, making the object
 * ready for another process.
 */
#include "engine/threat/ProcessTrace.h"

#include "engine/common/ScopeTrace.h"
#include "engine/common/LogName.h"
#include "include/Qdte.h"
#include "platform/errors.h"

ProcessTrace::ProcessTrace() { ProcessTrace::SetDefaults(); }

void ProcessTrace::SetDefaults() {
  FileTrace::SetDefaults();
  processId = 0;
  isMemoryModule = false;
  threads.clear();
  modules.clear();
}

void ProcessTrace::Reset() {
  // Each entry is reset before it goes, so nothing of a process outlives its scan.
  while (!threads.empty()) threads.erase(threads.begin());
  while (!modules.empty()) {
    // The map may hold a null entry, so the pointer is tested first.
    if (modules.begin()->second) modules.begin()->second->Reset();
    modules.erase(modules.begin());
  }
  SetDefaults();
}

// Leaves the thread and module maps as they are; Reset or SetDefaults has to empty them before
// another process is described.
void ProcessTrace::Init(const char* path, std::uint32_t pid, bool isHidden, const QdfwCRC8* crc) {
  FileTrace::Init(path, {.crc = crc, .hidden = isHidden, .computeMD5 = true});
  processId = pid;
  isMemoryModule = false;
}

// Pid 1234 and C:\a.exe give "1234, C:\a.exe"; a null path gives "1234, ". Unlike a module's key,
// this one has a space after the comma and an unsigned pid.
void ProcessTrace::BuildTraceKey(const char* path, std::uint32_t pid, std::string& out) {
  out = std::to_string(pid) + ", " + (path != nullptr ? path : "");
}

void ProcessTrace::BuildTraceKey(std::string& out) const { BuildTraceKey(key.c_str(), processId, out); }

std::unique_ptr<Trace> ProcessTrace::Clone() const {
  // The fields are assigned directly instead of going through Init, so no MD5 is computed again.
  // The maps own their entries through unique_ptr and are not carried over.
  return CloneAs<ProcessTrace>("ProcessTrace::Clone", "ProcessTrace", [this](ProcessTrace& copy) {
    copy.key = key;
    copy.data = data;
    copy.processId = processId;
    copy.isMemoryModule = isMemoryModule;
    copy.crc8 = crc8;
    copy.md5 = md5;
    copy.detectionType = detectionType;
    // A process the rootkit hides must still be cleaned through the rootkit engine.
    copy.hidden = hidden;
  });
}

bool ProcessTrace::AddTraceInfoToXML(CustomXMLParser* parser, XmlNode element) const {
  const char* const kName = HW_LOG_NAME;
  if (parser == nullptr || parser->Document() == nullptr || !element) {
    ScopeTrace log(kName);
    log.LogError("%s: peParent=%X are NULL", kName, element ? 1 : 0);
    platform::SetLastError(QDFW_ERROR_BAD_INPUT);
    return false;
  }
  if (hidden && !AddTraceAttribute(parser, element, "hidden", true)) return false;
  // The pid and path are written unconditionally because ParseTraceInfo fails without them.
  if (!AddTraceAttribute(parser, element, "pid", processId, {})) return false;
  if (!AddTraceAttribute(parser, element, "procPath", std::string_view(key))) return false;
  if (isMemoryModule && !AddTraceAttribute(parser, element, "isMemoryModule", true)) return false;
  if ((crc8.low != 0 || crc8.high != 0) && !AddTraceAttribute(parser, element, "crc8", crc8)) return false;
  if (!md5.empty() && !AddTraceAttribute(parser, element, "md5", std::string_view(md5))) return false;
  if (detectionType != 0 && !AddTraceAttribute(parser, element, "detectionType", detectionType, {})) {
    return false;
  }
  return true;
}

bool ProcessTrace::ParseTraceInfo(const TraceAttributes& attributes) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace log(kName);
  GetTraceAttribute(attributes, "hidden", hidden);
  GetTraceAttribute(attributes, "crc8", crc8);
  GetTraceAttribute(attributes, "md5", md5);
  GetTraceAttribute(attributes, "detectionType", detectionType, {});
  bool result = GetTraceAttribute(attributes, "pid", processId, {});
  if (!result) {
    log.LogError("%s: process id not set", kName);
  } else {
    result = GetTraceAttribute(attributes, "procPath", key);
    if (result) GetTraceAttribute(attributes, "isMemoryModule", isMemoryModule);
  }
  // Checked even when the pid was missing. The last error is set only if no path is known at all:
  // a trace that already had a key and reads a document without procPath still returns false, but
  // without setting it.
  if (key.empty()) {
    log.LogError("%s: process trace file path not set", kName);
    platform::SetLastError(QDFW_ERROR_NULL_OBJECT);
    return false;
  }
  return result;
}

const TraceKindInfo& ProcessTrace::KindInfo() const { return trace_kinds::kProcess; }
