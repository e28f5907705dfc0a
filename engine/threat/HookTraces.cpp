/*
 * Turns the hooks reported by the rootkit engine into traces that own their data, can be written
 * to and read from XML, and can be cleaned through the module that placed the hook. BuildHookTrace
 * picks the class for an item type and Init copies the item into it; Clone takes the same path
 * with the trace's own record, while parsing fills the record from attributes instead. The record
 * keeps its texts in strings and points its raw item at them, so the pointers must be set again
 * after the strings change. Cleaning hands the rootkit module to a temporary file trace; the SSDT
 * kind first asks the rootkit engine to repair the table.
 */
#include "engine/threat/HookTraces.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "engine/common/Limits.h"
#include "engine/common/ScopeTrace.h"
#include "engine/common/StringManipUtils.h"
#include "engine/threat/DuviroDigineUtils.h"
#include "engine/threat/TraceCleaning.h"
#include "engine/threat/WideRecordText.h"
#include "engine/common/LogName.h"
#include "platform/errors.h"

namespace {

// Bounds each copy into the two code arrays; the assertion below lets one limit serve both.
constexpr std::size_t kCodeBytes = sizeof(RootkitHookItem::targetCode);
static_assert(sizeof(RootkitHookItem::rootkitCode) == kCodeBytes, "both code arrays hold the same bytes");
constexpr std::uint32_t kFirstUserPid = 12;  // ids up to here are the idle and system processes
// ANSI names handed over by pointer end at a NUL; this bounds the walk when none comes.
constexpr std::size_t kMaxAnsiName = 32768;

// Null gives an empty string, and a text with no NUL is cut after 32768 characters.
std::string Ansi(const char* text) {
  if (text == nullptr) return {};
  std::size_t n = 0;
  while (n < kMaxAnsiName && text[n] != '\0') ++n;
  return std::string(text, n);
}

std::string FileNameOf(const QDREWChar* path) {
  std::string name;
  DuviroDigineUtils::GetFileNameFromPath(record_text::ToUtf8(path).c_str(), name);
  return name;
}

// Eight digits with leading zeros, so 4096 becomes 0x00001000; those ten characters and the NUL
// fit the buffer.
std::string Address(std::uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(address));
  return text;
}

// The file part of a hook: the rootkit module, cleaned under the hook's own kind.
class HookModuleFileTrace : public FileTrace {
 public:
  // Keeps a reference, so info must outlive the object. HookTrace::Quarantine passes its
  // KindInfo(), which the hook classes answer with one of the trace_kinds objects.
  explicit HookModuleFileTrace(const TraceKindInfo& info) : info_(info) {}

 protected:
  const TraceKindInfo& KindInfo() const override { return info_; }

 private:
  const TraceKindInfo& info_;
};

// Pairs the kind number of a trace with the item type the rootkit engine uses for the same hook.
struct KindItem {
  std::uint32_t kind;
  std::int32_t itemType;
};
// Read from kind to item type only, when a parsed trace must learn its type. The other direction
// is the switch in BuildHookTrace, so a new hook kind needs a row here, a case there and a case in
// Init.
constexpr KindItem kKindItems[] = {
    {trace_kinds::kHookSSDT.kind, QDRE_ITEM_HOOK_SSDT},
    {trace_kinds::kHookIDT.kind, QDRE_ITEM_HOOK_IDT},
    {trace_kinds::kHookNtDllExport.kind, QDRE_ITEM_HOOK_NTDLL_EXPORT},
    {trace_kinds::kHookNtOsExport.kind, QDRE_ITEM_HOOK_NTOS_EXPORT},
    {trace_kinds::kHookIAT.kind, QDRE_ITEM_HOOK_IAT},
    {trace_kinds::kHookSysEnter.kind, QDRE_ITEM_HOOK_SYSENTER},
    {trace_kinds::kHookDevice.kind, QDRE_ITEM_HOOK_DEVICE},
    {trace_kinds::kHookCodeSectionRing0.kind, QDRE_ITEM_HOOK_CODE_RING0},
    {trace_kinds::kHookCodeSectionRing3.kind, QDRE_ITEM_HOOK_CODE_RING3},
};

}  // namespace

// ---------------------------------------------------------------------------------------
// The record

void HookRecord::Clear() {
  // Also nulls the text pointers inside the item. The XML writers take a null pointer to mean that
  // the text was never set, which an empty string alone could not tell them.
  std::memset(&device, 0, sizeof(device));
  procPath.clear();
  sectionName.clear();
  tgtModPath.clear();
  tgtFuncName.clear();
  rktModPath.clear();
  rktFuncName.clear();
  deviceName.clear();
  driverName.clear();
}

// The pointers lead into this record's own strings and go stale when a string is assigned or
// moved, so this runs after the last text is in place. For the other kinds the two device pointers
// are left as they are, null after Clear.
void HookRecord::PointAtTexts(bool deviceKind) {
  RootkitHookItem& d = device.hook;
  d.processPath = procPath.c_str();
  d.sectionName = sectionName.c_str();
  d.targetModulePath = tgtModPath.c_str();
  d.targetFunctionName = tgtFuncName.c_str();
  d.rootkitModulePath = rktModPath.c_str();
  d.rootkitFunctionName = rktFuncName.c_str();
  if (deviceKind) {
    device.deviceName = deviceName.c_str();
    device.driverName = driverName.c_str();
  }
}

// ---------------------------------------------------------------------------------------
// HookTrace

HookTrace::HookTrace() { HookTrace::SetDefaults(); }

// An itemType of -1 stands for no hook: BuildHookTrace refuses it, so a trace that was never
// filled cannot be cloned.
void HookTrace::SetDefaults() {
  itemType = -1;
  hookRecord.Clear();
  FileTrace::SetDefaults();
}

// Gives -1 for a kind that is not in the table, which ParseHookTraceInfo turns into a failed
// parse.
std::int32_t HookTrace::ItemTypeOfKind(std::uint32_t kind) {
  for (const KindItem& row : kKindItems) {
    if (row.kind == kind) return row.itemType;
  }
  return -1;
}

// Checks and copies everything into locals first and touches the members only from
// hookRecord.Clear() on. A refused item therefore leaves the trace as it was.
bool HookTrace::Init(std::int32_t type, const void* item, const QdfwCRC8* crc) {
  const char* const kName = HW_LOG_NAME;
  if (item == nullptr) {
    ScopeTrace log(kName);
    log.LogError("%s: bad item data", kName);
    return false;
  }
  // Copied before anything is changed: the item may be this trace's own record.
  RootkitDeviceHookItem source{};
  std::u16string deviceName;
  std::u16string driverName;
  switch (type) {
    case QDRE_ITEM_HOOK_SSDT:
    case QDRE_ITEM_HOOK_IDT:
    case QDRE_ITEM_HOOK_NTDLL_EXPORT:
    case QDRE_ITEM_HOOK_NTOS_EXPORT:
    case QDRE_ITEM_HOOK_IAT:
    case QDRE_ITEM_HOOK_SYSENTER:
    case QDRE_ITEM_HOOK_CODE_RING0:
    // These types hand over a plain hook item, which is shorter than the device form. Only its own
    // size may be read; the device fields of source stay zero.
    case QDRE_ITEM_HOOK_CODE_RING3: std::memcpy(&source.hook, item, sizeof(source.hook)); break;
    case QDRE_ITEM_HOOK_DEVICE: {
      // Here item must point at the full device form, which holds the hook item plus the device
      // fields.
      std::memcpy(&source, item, sizeof(source));
      deviceName = record_text::Units(source.deviceName, kMaxPointedTextUnits);
      driverName = record_text::Units(source.driverName, kMaxPointedTextUnits);
      break;
    }
    default: {
      ScopeTrace log(kName);
      log.LogError("%s: invalid itemType=%d passed", kName, type);
      return false;
    }
  }
  const RootkitHookItem& d = source.hook;
  std::string targetFunction = Ansi(d.targetFunctionName);
  // A hook must name its target by function name or by address; with neither there is nothing to
  // identify it. BuildTraceKey applies the same test.
  if (targetFunction.empty() && d.targetFunctionAddress == 0) {
    ScopeTrace log(kName);
    log.LogMessage("%s: invalid target address passed itemType=%d", kName, type);
    return false;
  }
  std::u16string procPath(record_text::Units(d.processPath, kMaxPointedTextUnits));
  std::string sectionName = Ansi(d.sectionName);
  std::u16string tgtModPath(record_text::Units(d.targetModulePath, kMaxPointedTextUnits));
  std::u16string rktModPath(record_text::Units(d.rootkitModulePath, kMaxPointedTextUnits));
  std::string rktFuncName = Ansi(d.rootkitFunctionName);

  // When the item is this trace's own record, the text pointers in d lead into the strings emptied
  // here. From this point only numbers and arrays may be read from d, and those live in the local
  // copy.
  hookRecord.Clear();
  const bool deviceKind = type == QDRE_ITEM_HOOK_DEVICE;
  if (deviceKind) {
    hookRecord.deviceName = std::move(deviceName);
    hookRecord.driverName = std::move(driverName);
    hookRecord.device.irpMajorFunction = source.irpMajorFunction;
    hookRecord.device.fastIo = source.fastIo;
  }
  RootkitHookItem& mine = hookRecord.Description();
  mine.hidden = 1;  // the filled mark
  mine.flags = d.flags;
  mine.ssdtIndex = d.ssdtIndex;
  mine.processId = d.processId;
  hookRecord.procPath = std::move(procPath);
  hookRecord.sectionName = std::move(sectionName);
  hookRecord.tgtModPath = std::move(tgtModPath);
  hookRecord.tgtFuncName = std::move(targetFunction);
  hookRecord.rktModPath = std::move(rktModPath);
  hookRecord.rktFuncName = std::move(rktFuncName);
  // Has to follow the moves above, since a move can change where a string keeps its characters.
  hookRecord.PointAtTexts(deviceKind);
  mine.patchCount = d.patchCount;
  mine.targetImageBase = d.targetImageBase;
  mine.targetImageSize = d.targetImageSize;
  mine.targetFunctionAddress = d.targetFunctionAddress;
  mine.rootkitImageBase = d.rootkitImageBase;
  mine.rootkitImageSize = d.rootkitImageSize;
  mine.rootkitFunctionAddress = d.rootkitFunctionAddress;
  // The count is kept as given, but bytes are copied only for 1 to kCodeBytes. A longer count
  // leaves both arrays zeroed, which is why AddHookInfoToXML limits the length again.
  mine.codeLength = d.codeLength;
  if (d.codeLength >= 1 && d.codeLength <= kCodeBytes) {
    std::memcpy(mine.targetCode, d.targetCode, d.codeLength);
    std::memcpy(mine.rootkitCode, d.rootkitCode, d.codeLength);
  }
  // Copied only when the first element is set; otherwise the zeros from Clear stay.
  if (d.extra[0] != 0) std::memcpy(mine.extra, d.extra, sizeof(mine.extra));

  itemType = type;
  // With a module, the base's Init makes its path the trace's key and takes its MD5. It is passed
  // as hidden, so the path is kept as given.
  if (!hookRecord.rktModPath.empty()) {
    FileTrace::Init(platform::Utf16ToUtf8(hookRecord.rktModPath).c_str(),
                    {.crc = crc, .hidden = true, .computeMD5 = true});
  } else {
    // No module to clean: a key left from an earlier item must not name one.
    key.clear();
  }
  return true;
}

// The class matters as much as the data: the kind it reports decides which attributes are written
// and read and how the hook is cleaned. The result is null for an unknown type, for an item Init
// refuses, and when memory runs out; only the last sets an error code here.
std::unique_ptr<HookTrace> HookTrace::BuildHookTrace(std::int32_t type, const void* item, const QdfwCRC8* crc) {
  const char* const kName = HW_LOG_NAME;
  std::unique_ptr<HookTrace> trace;
  try {
    switch (type) {
      case QDRE_ITEM_HOOK_SSDT: trace = std::make_unique<HookSSDTTrace>(); break;
      case QDRE_ITEM_HOOK_IDT: trace = std::make_unique<HookIDTTrace>(); break;
      case QDRE_ITEM_HOOK_NTDLL_EXPORT: trace = std::make_unique<HookNtDllExportTrace>(); break;
      case QDRE_ITEM_HOOK_NTOS_EXPORT: trace = std::make_unique<HookNtOsExportTrace>(); break;
      case QDRE_ITEM_HOOK_IAT: trace = std::make_unique<HookIATTrace>(); break;
      case QDRE_ITEM_HOOK_SYSENTER: trace = std::make_unique<HookSysEnterTrace>(); break;
      case QDRE_ITEM_HOOK_DEVICE: trace = std::make_unique<HookDeviceTrace>(); break;
      case QDRE_ITEM_HOOK_CODE_RING0: trace = std::make_unique<HookCodeSectionRing0Trace>(); break;
      case QDRE_ITEM_HOOK_CODE_RING3: trace = std::make_unique<HookCodeSectionRing3Trace>(); break;
      default: {
        ScopeTrace log(kName);
        log.LogError("%s: invalid item type<%d>", kName, type);
        return nullptr;
      }
    }
    if (!trace->Init(type, item, crc)) {
      ScopeTrace log(kName);
      log.LogError("%s: unable to initialize, item type<%d>", kName, type);
      return nullptr;
    }
  } catch (const std::bad_alloc&) {
    try {
      ScopeTrace log(kName);
      log.LogError("%s: Unable to allocate memory HookTrace pointer\n", kName);
    } catch (...) {
      // The line itself may find no memory; the result still says so.
    }
    // Set after the log line, so that logging cannot replace the code the caller reads.
    platform::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return trace;
}

// Builds the copy from this trace's own record, so it gets its own strings and pointers instead of
// sharing this trace's.
std::unique_ptr<Trace> HookTrace::Clone() const {
  const char* const kName = HW_LOG_NAME;
  // Init copies as many bytes as the type calls for, so the pointer must match it: the whole
  // device form for a device hook, the plain item for the rest.
  const void* item = itemType == QDRE_ITEM_HOOK_DEVICE ? static_cast<const void*>(&hookRecord.device)
                                                       : static_cast<const void*>(&hookRecord.Description());
  // A CRC8 with both halves zero counts as not known and is passed as null.
  const bool hasCrc = crc8.low != 0 || crc8.high != 0;
  std::unique_ptr<HookTrace> copy = BuildHookTrace(itemType, item, hasCrc ? &crc8 : nullptr);
  if (!copy) {
    // Saved before logging and put back afterwards, so the caller sees why the build failed.
    const DWORD error = platform::GetLastError();
    ScopeTrace log(kName);
    log.LogError("%s: unable to clone", kName);
    platform::SetLastError(error);
    return nullptr;
  }
  // Init has just looked at the module on disk again. The values of the original replace what it
  // found, so the clone keeps what was detected even when the file has changed since.
  copy->isFileInfector = isFileInfector;
  copy->crc8 = crc8;
  copy->md5 = md5;
  copy->detectionType = detectionType;
  return copy;
}

// Joins process id, target and rootkit side into one line. Process 1234 with target ntdll.dll,
// function NtOpenFile, module bad.dll and only the address 0x10001000 gives
// 1234,ntdll.dll!NtOpenFile[bad.dll!0x10001000]. Without a target module, or without both function
// name and address, the key is empty.
void HookTrace::BuildTraceKey(const RootkitHookItem* d, std::string& out) {
  out.clear();
  if (d == nullptr) return;
  const std::u16string_view target = record_text::Units(d->targetModulePath, kMaxPointedTextUnits);
  const std::string targetFunction = Ansi(d->targetFunctionName);
  if (target.empty() || (targetFunction.empty() && d->targetFunctionAddress == 0)) return;
  // Printed as a signed number: an id of 0xFFFFFFFC appears as -4. Zero means no process and adds
  // nothing.
  if (d->processId != 0) out.append(std::to_string(static_cast<std::int32_t>(d->processId))).append(",");
  out.append(FileNameOf(d->targetModulePath));
  out.append("!").append(targetFunction.empty() ? Address(d->targetFunctionAddress) : targetFunction);
  bool open = false;
  // One unit is enough to tell whether the path is empty.
  if (!record_text::Units(d->rootkitModulePath, 1).empty()) {
    out.append("[").append(FileNameOf(d->rootkitModulePath));
    open = true;
  }
  const std::string rootkitFunction = Ansi(d->rootkitFunctionName);
  if (!rootkitFunction.empty() || d->rootkitFunctionAddress != 0) {
    // With no module the bracket is still to be opened, and the key ends like [!0x10001000].
    if (!open) out.append("[");
    open = true;
    out.append("!").append(rootkitFunction.empty() ? Address(d->rootkitFunctionAddress) : rootkitFunction);
  }
  if (open) out.append("]");
}

void HookTrace::BuildTraceKey(std::string& out) const { BuildTraceKey(&hookRecord.Description(), out); }

void HookTrace::BuildTraceKeyFromHookInfo(const RootkitDeviceHookItem* item, std::string& out) {
  out.clear();
  if (item == nullptr) return;
  const std::string deviceName = record_text::ToUtf8(item->deviceName);
  const std::string driverName = record_text::ToUtf8(item->driverName);
  std::string prefix;
  // Used only when both names are there; with one missing, the key is the same as for a plain
  // hook.
  if (!deviceName.empty() && !driverName.empty()) prefix = "[" + deviceName + "," + driverName + "]";
  BuildTraceKey(&item->hook, out);
  // BuildTraceKey clears out first, so the prefix can only go in afterwards. If that key came back
  // empty, the prefix alone remains.
  out.insert(0, prefix);
}

int HookTrace::Quarantine() {
  if (hookRecord.rktModPath.empty()) return 1;  // nothing on disk to clean
  HookModuleFileTrace file(KindInfo());
  const bool hasCrc = crc8.low != 0 || crc8.high != 0;
  // The temporary trace is set up afresh from the module's path, and the hook's CRC8 is passed
  // along when known.
  file.Init(platform::Utf16ToUtf8(hookRecord.rktModPath).c_str(),
            {.crc = hasCrc ? &crc8 : nullptr, .hidden = hidden || Filled(), .computeMD5 = true});
  // Init receives only facts about the file. The threat, the cleaning context and the infector
  // flag must be handed over before the cleaning starts.
  file.threatId = threatId;
  file.cleaningContext = cleaningContext;
  file.isFileInfector = isFileInfector;
  return file.Quarantine();
}

bool HookTrace::AddTraceInfoToXML(CustomXMLParser* parser, XmlNode element) const {
  return AddHookInfoToXML(parser, element);
}

// Kept apart from AddTraceInfoToXML so that the device kind can write its own attributes first and
// then share this part. The first attribute that fails ends the writing; those already added stay
// on the element.
bool HookTrace::AddHookInfoToXML(CustomXMLParser* parser, XmlNode element) const {
  const RootkitHookItem& d = hookRecord.Description();
  // Zero is left out and counts as success; the reader starts from zeroed fields, so a missing
  // attribute comes back as zero.
  auto hex = [&](const char* name, std::uint32_t value) {
    return value == 0 || AddTraceAttribute(parser, element, name, value, {.hex = true});
  };
  // A null reference means the text was never set, and nothing is written. With always, a set but
  // empty text is still written.
  auto wide = [&](const char* name, const QDREWChar* reference, const std::u16string& text, bool always) {
    if (reference == nullptr || (!always && text.empty())) return true;
    return AddTraceAttribute(parser, element, name, std::string_view(platform::Utf16ToUtf8(text)));
  };
  auto ansi = [&](const char* name, const char* reference, const std::string& text, bool always) {
    if (reference == nullptr || (!always && text.empty())) return true;
    return AddTraceAttribute(parser, element, name, text.c_str());
  };
  if (d.flags != 0 && !AddTraceAttribute(parser, element, "flags", d.flags, {})) return false;
  // Written even when it is 0, because 0 is a valid index in the service table.
  if (GetTraceType() == trace_kinds::kHookSSDT.kind &&
      !AddTraceAttribute(parser, element, "ssdtIdx", d.ssdtIndex, {})) {
    return false;
  }
  // The limit itself is excluded: id 12 is left out and 16 is written.
  if (d.processId > kFirstUserPid && !AddTraceAttribute(parser, element, "pid", d.processId, {})) {
    return false;
  }
  if (!wide("procPath", d.processPath, hookRecord.procPath, false)) return false;
  if (d.patchCount != 0 && !AddTraceAttribute(parser, element, "patchCount", d.patchCount, {})) {
    return false;
  }
  if (!ansi("sectionName", d.sectionName, hookRecord.sectionName, false)) return false;
  if (!wide("tgtModPath", d.targetModulePath, hookRecord.tgtModPath, true)) return false;
  if (!hex("tgtImgBase", d.targetImageBase) || !hex("tgtImgSize", d.targetImageSize)) return false;
  if (!ansi("tgtFuncName", d.targetFunctionName, hookRecord.tgtFuncName, true)) return false;
  if (!hex("tgtFuncAddr", d.targetFunctionAddress)) return false;
  if (!wide("rktModPath", d.rootkitModulePath, hookRecord.rktModPath, true)) return false;
  if (!hex("rktImgBase", d.rootkitImageBase) || !hex("rktImgSize", d.rootkitImageSize)) return false;
  if (!ansi("rktFuncName", d.rootkitFunctionName, hookRecord.rktFuncName, true)) return false;
  if (!hex("rktFuncAddr", d.rootkitFunctionAddress)) return false;
  // Each array holds kCodeBytes: a longer count must never make the writer read past it.
  const std::uint32_t codeLength = d.codeLength < kCodeBytes ? d.codeLength : kCodeBytes;
  // The length written is the limited one, so it agrees with the hex text of both arrays. The
  // reader wants both texts whenever codeLen is not zero.
  if (codeLength != 0) {
    std::string code;
    if (!AddTraceAttribute(parser, element, "codeLen", codeLength, {})) return false;
    StringManipUtils::HexEncode(d.targetCode, codeLength, code);
    if (!AddTraceAttribute(parser, element, "tgtCode", std::string_view(code))) return false;
    StringManipUtils::HexEncode(d.rootkitCode, codeLength, code);
    if (!AddTraceAttribute(parser, element, "rktCode", std::string_view(code))) return false;
  }
  if (isFileInfector && !AddTraceAttribute(parser, element, "isFileInfector", true)) return false;
  if ((crc8.low != 0 || crc8.high != 0) && !AddTraceAttribute(parser, element, "crc8", crc8)) return false;
  if (!md5.empty() && !AddTraceAttribute(parser, element, "md5", std::string_view(md5))) return false;
  if (detectionType != 0 && !AddTraceAttribute(parser, element, "detectionType", detectionType, {})) {
    return false;
  }
  return true;
}

// Resets first, so nothing from an earlier parse survives where an attribute is missing.
bool HookTrace::ParseTraceInfo(const TraceAttributes& attributes) {
  SetDefaults();
  return ParseHookTraceInfo(attributes);
}

// Does not reset the record itself: HookDeviceTrace has already stored its device names by then,
// and a reset here would lose them. Callers must have called SetDefaults.
bool HookTrace::ParseHookTraceInfo(const TraceAttributes& attributes) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace log(kName);
  RootkitHookItem& d = hookRecord.Description();
  d.hidden = 1;  // the filled mark
  GetTraceAttribute(attributes, "flags", d.flags, {});
  if (GetTraceType() == trace_kinds::kHookSSDT.kind) {
    GetTraceAttribute(attributes, "ssdtIdx", d.ssdtIndex, {});
  }
  GetTraceAttribute(attributes, "pid", d.processId, {});
  // The string is replaced only when the attribute is present.
  auto wide = [&](const char* name, std::u16string& out) {
    std::string text;
    if (GetTraceAttribute(attributes, name, text)) out = platform::Utf8ToUtf16(text);
  };
  wide("procPath", hookRecord.procPath);
  GetTraceAttribute(attributes, "sectionName", hookRecord.sectionName);
  wide("tgtModPath", hookRecord.tgtModPath);
  GetTraceAttribute(attributes, "tgtFuncName", hookRecord.tgtFuncName);
  wide("rktModPath", hookRecord.rktModPath);
  GetTraceAttribute(attributes, "rktFuncName", hookRecord.rktFuncName);
  // Runs once all texts are in, including the device names read earlier by HookDeviceTrace.
  hookRecord.PointAtTexts(GetTraceType() == trace_kinds::kHookDevice.kind);
  GetTraceAttribute(attributes, "patchCount", d.patchCount, {});
  // These six are read as hex because AddHookInfoToXML writes them that way.
  GetTraceAttribute(attributes, "tgtImgBase", d.targetImageBase, {.hex = true});
  GetTraceAttribute(attributes, "tgtImgSize", d.targetImageSize, {.hex = true});
  GetTraceAttribute(attributes, "tgtFuncAddr", d.targetFunctionAddress, {.hex = true});
  GetTraceAttribute(attributes, "rktImgBase", d.rootkitImageBase, {.hex = true});
  GetTraceAttribute(attributes, "rktImgSize", d.rootkitImageSize, {.hex = true});
  GetTraceAttribute(attributes, "rktFuncAddr", d.rootkitFunctionAddress, {.hex = true});
  // Read into a 32-bit local because the field has only 16 bits; the low 16 are kept.
  std::uint32_t codeLength = 0;
  GetTraceAttribute(attributes, "codeLen", codeLength, {});
  d.codeLength = static_cast<std::uint16_t>(codeLength);

  if (d.codeLength != 0) {
    struct Code {
      const char* name;
      std::uint8_t* array;
      const char* emptyLine;
      const char* longLine;
    };
    const Code codes[] = {
        {"tgtCode", d.targetCode, "%s: unexpected value of tgt code, codeLen<%d>",
         "%s: unexpected value of tgt code byte codeLen<%d> arrLen<%d>"},
        {"rktCode", d.rootkitCode, "%s: unexpected value of rkt code, codeLen<%d>",
         "%s: unexpected value of rkt code byte codeLen<%d> arrLen<%d>"},
    };
    // Both codes must be present, be valid hex and hold at least one byte. The size is checked
    // before the copy because the text, unlike the arrays, has no fixed length.
    for (const Code& code : codes) {
      std::string text;
      if (!GetTraceAttribute(attributes, code.name, text)) return false;
      std::vector<std::uint8_t> bytes;
      if (text.empty() || !StringManipUtils::HexDecodeStr(text, bytes) || bytes.empty()) {
        log.LogError(code.emptyLine, kName, static_cast<int>(d.codeLength));
        return false;  // a hook without its code is not a hook this reader can vouch for
      }
      if (bytes.size() > kCodeBytes) {
        log.LogError(code.longLine, kName, static_cast<int>(d.codeLength), static_cast<int>(bytes.size()));
        return false;
      }
      std::memcpy(code.array, bytes.data(), bytes.size());
    }
  }

  // Comes before the stored crc8 and md5 are read, so the values from the document win over those
  // taken from the file as it is now.
  if (!hookRecord.rktModPath.empty()) {
    FileTrace::Init(platform::Utf16ToUtf8(hookRecord.rktModPath).c_str(), {.hidden = true, .computeMD5 = true});
  }
  GetTraceAttribute(attributes, "isFileInfector", isFileInfector);
  GetTraceAttribute(attributes, "crc8", crc8);
  GetTraceAttribute(attributes, "md5", md5);
  GetTraceAttribute(attributes, "detectionType", detectionType, {});

  // Set last, so a parse that failed earlier leaves the -1 from SetDefaults.
  itemType = ItemTypeOfKind(GetTraceType());
  return itemType != -1;
}

// ---------------------------------------------------------------------------------------
// The nine kinds

int HookSSDTTrace::Quarantine() {
  const char* const kName = HW_LOG_NAME;
  CleaningUtils* cleaning = cleaningContext ? cleaningContext->cleaningUtils : nullptr;
  // The repair needs both the rootkit engine's entry point and an open handle; without them only
  // the module is cleaned.
  if (cleaning != nullptr && cleaning->reEntry != nullptr && cleaning->reHandle != 0) {
    const RootkitHookItem& d = hookRecord.Description();
    RootkitSsdtRepairRequest request{d.ssdtIndex, d.targetFunctionAddress, 1};
    // Anything but 0 is a failure. It is only logged, and the method's result comes from cleaning
    // the module alone.
    if (cleaning->reEntry(cleaning->reHandle, QDRE_CMD_REPAIR_SSDT, &request, nullptr) != 0) {
      ScopeTrace log(kName);
      log.LogMessage("failed to remediate ssdt, indx<%d> address<0x%X> tgtFunc<%S> rktFunc<%S>\n",
                     static_cast<int>(d.ssdtIndex), d.targetFunctionAddress, hookRecord.tgtFuncName,
                     hookRecord.rktFuncName);
    }
  }
  // The module that hooked the table goes whatever the table's repair gave.
  return HookTrace::Quarantine();
}

// Each class here must agree with its case in BuildHookTrace and its row in kKindItems, or a trace
// that is written and read back would change its item type.
const TraceKindInfo& HookSSDTTrace::KindInfo() const { return trace_kinds::kHookSSDT; }
const TraceKindInfo& HookIDTTrace::KindInfo() const { return trace_kinds::kHookIDT; }
const TraceKindInfo& HookIATTrace::KindInfo() const { return trace_kinds::kHookIAT; }
const TraceKindInfo& HookSysEnterTrace::KindInfo() const { return trace_kinds::kHookSysEnter; }
const TraceKindInfo& HookDeviceTrace::KindInfo() const { return trace_kinds::kHookDevice; }
const TraceKindInfo& HookNtDllExportTrace::KindInfo() const { return trace_kinds::kHookNtDllExport; }
const TraceKindInfo& HookNtOsExportTrace::KindInfo() const { return trace_kinds::kHookNtOsExport; }
const TraceKindInfo& HookCodeSectionRing3Trace::KindInfo() const { return trace_kinds::kHookCodeSectionRing3; }
const TraceKindInfo& HookCodeSectionRing0Trace::KindInfo() const { return trace_kinds::kHookCodeSectionRing0; }

bool HookDeviceTrace::AddTraceInfoToXML(CustomXMLParser* parser, XmlNode element) const {
  const RootkitDeviceHookItem& device = hookRecord.device;
  // Tests the pointer, not the string, so a name that was set but empty is still written.
  if (device.deviceName != nullptr &&
      !AddTraceAttribute(parser, element, "deviceName",
                         std::string_view(platform::Utf16ToUtf8(hookRecord.deviceName)))) {
    return false;
  }
  if (device.driverName != nullptr &&
      !AddTraceAttribute(parser, element, "driverName",
                         std::string_view(platform::Utf16ToUtf8(hookRecord.driverName)))) {
    return false;
  }
  // Written even when 0, which is a real major function number, IRP_MJ_CREATE.
  if (!AddTraceAttribute(parser, element, "irpMajNo", static_cast<std::uint32_t>(device.irpMajorFunction), {})) {
    return false;
  }
  if (!AddTraceAttribute(parser, element, "isFastIo", device.fastIo != 0)) return false;
  return AddHookInfoToXML(parser, element);
}

bool HookDeviceTrace::ParseTraceInfo(const TraceAttributes& attributes) {
  // Must come before the device names are read, since it empties the record they go into.
  SetDefaults();
  std::string text;
  if (GetTraceAttribute(attributes, "deviceName", text)) hookRecord.deviceName = platform::Utf8ToUtf16(text);
  if (GetTraceAttribute(attributes, "driverName", text)) hookRecord.driverName = platform::Utf8ToUtf16(text);
  std::uint32_t irp = 0;
  if (GetTraceAttribute(attributes, "irpMajNo", irp, {})) {
    hookRecord.device.irpMajorFunction = static_cast<std::uint16_t>(irp);
  }
  bool fastIo = false;
  if (GetTraceAttribute(attributes, "isFastIo", fastIo)) hookRecord.device.fastIo = fastIo ? 1 : 0;
  // Calls the shared reader directly: HookTrace::ParseTraceInfo would reset the record and drop
  // what was just read. The shared part also sets the pointers to the device names.
  return ParseHookTraceInfo(attributes);
}
