/*
 * Describes a loaded module by its owning process, path and image placement, and fills the
 * inherited file part from the same path. The module record holds the path: Init,
 * InitFromModuleRecord and ParseTraceInfo store it there first and then call InitFilePart, which
 * reads it back. Fields that the file part would disturb are therefore set after that call. The
 * trace key combines process id, process path and module path, so one file loaded by two processes
 * gives two keys.
 */
#include "engine/threat/ModuleTrace.h"

#include <cstring>

#include "engine/common/ScopeTrace.h"
#include "engine/threat/SystemModuleTrace.h"
#include "engine/threat/WideRecordText.h"
#include "engine/common/LogName.h"
#include "platform/errors.h"

static_assert(sizeof(RootkitModuleRecord) == 532, "the module record is 532 bytes");

namespace {
// Capacity of the record's path in UTF-16 units, the closing NUL included; the last usable index
// is kPathUnits - 1.
constexpr std::size_t kPathUnits = sizeof(RootkitModuleRecord::modulePath) / sizeof(QDREWChar);
}  // namespace

ModuleTrace::ModuleTrace() { ModuleTrace::SetDefaults(); }

void ModuleTrace::SetDefaults() {
  processId = 0;
  processPath.clear();
  std::memset(&moduleRecord, 0, sizeof(moduleRecord));
  isMemoryModule = false;
  FileTrace::SetDefaults();
}

std::string ModuleTrace::ModulePath() const { return record_text::ToUtf8(moduleRecord.modulePath, kPathUnits); }

// The path is taken from the record, not from the caller, so the file part and the trace key
// describe the same path even when storing has cut it. The record must be filled before this runs.
void ModuleTrace::InitFilePart(const QdfwCRC8* crc) {
  const std::string path = ModulePath();
  FileTrace::Init(path.c_str(), {.crc = crc, .computeMD5 = true});
}

bool ModuleTrace::Init(const LoadedModule& loaded) {
  const char* const kName = HW_LOG_NAME;
  // The names bind by position to the members of LoadedModule. Base, size and entry point share
  // one type, so reordering them there would swap the values here without a compile error.
  const auto& [pid, owner, modulePath, base, imageSize, entryPoint, crc] = loaded;
  if (modulePath == nullptr) {
    ScopeTrace log(kName);
    log.LogError("%s: bad value of mod name", kName);
    return false;
  }
  record_text::Store(moduleRecord.modulePath, modulePath);
  moduleRecord.imageBase = base;
  moduleRecord.imageSize = imageSize;
  moduleRecord.entryPoint = entryPoint;
  processId = pid;
  if (owner != nullptr && *owner != '\0') processPath = owner;
  InitFilePart(crc);
  return true;
}

bool ModuleTrace::InitFromModuleRecord(std::uint32_t pid, const RootkitModuleRecord* record, const char* owner,
                                       const QdfwCRC8* crc) {
  if (record == nullptr) return false;
  // Skipped when the record is this trace's own, because memcpy must not be given overlapping
  // memory.
  if (record != &moduleRecord) std::memcpy(&moduleRecord, record, sizeof(moduleRecord));
  // The engine's path may come without its NUL.
  moduleRecord.modulePath[kPathUnits - 1] = 0;
  processId = pid;
  isMemoryModule = false;
  if (owner != nullptr && *owner != '\0') processPath = owner;
  InitFilePart(crc);
  return true;
}

void ModuleTrace::BuildTraceKey(std::uint32_t pid, const char* owner, const char* modulePath, std::string& out) {
  // The process id is written signed, as every stored key of a module has it.
  out = std::to_string(static_cast<std::int32_t>(pid));
  if (owner != nullptr && *owner != '\0') out.append(",").append(owner);
  if (modulePath != nullptr && *modulePath != '\0') out.append(",").append(modulePath);
}

void ModuleTrace::BuildTraceKey(std::string& out) const {
  BuildTraceKey(processId, processPath.c_str(), ModulePath().c_str(), out);
}

void ModuleTrace::BuildTraceKeyFromModuleInfo(const RootkitSystemModuleItem* item, std::string& out) {
  out.clear();
  if (item == nullptr) return;
  // The kernel has no owning process, hence pid 0 and no owner. The capacity is passed along
  // because the item is read as it came, without the closing NUL that InitFromModuleRecord forces.
  BuildTraceKey(0, nullptr, record_text::ToUtf8(item->module.modulePath, kPathUnits).c_str(), out);
}

std::unique_ptr<Trace> ModuleTrace::Clone() const {
  auto fill = [this](ModuleTrace& copy) {
    // A CRC8 of all zeros stands for "not known" and is passed on as null; AddTraceInfoToXML
    // leaves it out by the same test.
    const bool hasCrc = crc8.low != 0 || crc8.high != 0;
    copy.InitFromModuleRecord(processId, &moduleRecord, processPath.c_str(), hasCrc ? &crc8 : nullptr);
    // InitFromModuleRecord sets isMemoryModule to false and fills the file part anew, so these
    // fields must be copied after it, not before.
    copy.isMemoryModule = isMemoryModule;
    copy.isFileInfector = isFileInfector;
    copy.md5 = md5;
    copy.detectionType = detectionType;
    // A module the rootkit hides must still be cleaned through the rootkit engine.
    copy.hidden = hidden;
  };
  // The kind picks the class, so that a system module does not become a plain module when cloned.
  // The same fill serves both, as it touches only ModuleTrace members.
  if (GetTraceType() == trace_kinds::kSystemModule.kind) {
    return CloneAs<SystemModuleTrace>("ModuleTrace::Clone", "ModuleTrace", fill);
  }
  return CloneAs<ModuleTrace>("ModuleTrace::Clone", "ModuleTrace", fill);
}

// Flags, process path, checksums and detection type are left out at their default values, while
// pid, module path and the three image numbers are written every time. Stops at the first failure,
// and attributes added before it are not taken back.
bool ModuleTrace::AddTraceInfoToXML(CustomXMLParser* parser, XmlNode element) const {
  if (hidden && !AddTraceAttribute(parser, element, "hidden", true)) return false;
  if (!AddTraceAttribute(parser, element, "pid", processId, {})) return false;
  if (!processPath.empty() && !AddTraceAttribute(parser, element, "procPath", std::string_view(processPath))) {
    return false;
  }
  if (!AddTraceAttribute(parser, element, "modPath", std::string_view(ModulePath()))) return false;
  if (!AddTraceAttribute(parser, element, "base", moduleRecord.imageBase, {.hex = true})) return false;
  if (!AddTraceAttribute(parser, element, "size", moduleRecord.imageSize, {.hex = true})) return false;
  if (!AddTraceAttribute(parser, element, "entryPoint", moduleRecord.entryPoint, {.hex = true})) return false;
  if (isMemoryModule && !AddTraceAttribute(parser, element, "isMemoryModule", true)) return false;
  if (isFileInfector && !AddTraceAttribute(parser, element, "isFileInfector", true)) return false;
  if ((crc8.low != 0 || crc8.high != 0) && !AddTraceAttribute(parser, element, "crc8", crc8)) return false;
  if (!md5.empty() && !AddTraceAttribute(parser, element, "md5", std::string_view(md5))) return false;
  if (detectionType != 0 && !AddTraceAttribute(parser, element, "detectionType", detectionType, {})) {
    return false;
  }
  return true;
}

bool ModuleTrace::ParseTraceInfo(const TraceAttributes& attributes) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace log(kName);
  // Kept in a local because InitFilePart overwrites hidden. It starts from the current value, so a
  // document without the attribute changes nothing.
  bool wasHidden = hidden;
  GetTraceAttribute(attributes, "hidden", wasHidden);
  hidden = wasHidden;
  // Only a plain module must have a pid. For another kind the first test ends the condition, so
  // the attribute is not even read and processId keeps its value.
  if (GetTraceType() == trace_kinds::kModule.kind && !GetTraceAttribute(attributes, "pid", processId, {})) {
    log.LogError("%s: pid not found", kName);
    return false;
  }
  GetTraceAttribute(attributes, "procPath", processPath);
  std::string modulePath;
  if (!GetTraceAttribute(attributes, "modPath", modulePath)) {
    log.LogError("%s: module path not found", kName);
    return false;
  }
  record_text::Store(moduleRecord.modulePath, modulePath);
  GetTraceAttribute(attributes, "base", moduleRecord.imageBase, {.hex = true});
  GetTraceAttribute(attributes, "size", moduleRecord.imageSize, {.hex = true});
  GetTraceAttribute(attributes, "entryPoint", moduleRecord.entryPoint, {.hex = true});
  // Has to follow the storing of the path and precede the reads below, so that the checksums and
  // detection type in the document replace what the file part has set.
  InitFilePart(nullptr);
  // The file part is not hidden by itself; what the document said stays.
  hidden = wasHidden;
  // The results of these reads are ignored, because the writer omits such attributes when they are
  // at their defaults.
  GetTraceAttribute(attributes, "isMemoryModule", isMemoryModule);
  GetTraceAttribute(attributes, "isFileInfector", isFileInfector);
  GetTraceAttribute(attributes, "crc8", crc8);
  GetTraceAttribute(attributes, "md5", md5);
  GetTraceAttribute(attributes, "detectionType", detectionType, {});
  return true;
}

const TraceKindInfo& ModuleTrace::KindInfo() const { return trace_kinds::kModule; }
