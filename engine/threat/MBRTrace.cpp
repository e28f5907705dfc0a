/*
 * Turns a boot sector or boot hook record into a trace and carries it to and from XML attributes.
 * itemType selects which of the two records is in use; the other stays zeroed, because both Init
 * overloads and ParseTraceInfo begin with SetDefaults. Clone replays the matching Init on the
 * stored record, so the copy builds its own key and module path text. Quarantine leaves the disk
 * alone: it logs, sends an engine event and returns 0.
 */
#include "engine/threat/MBRTrace.h"

#include <cstring>

#include "engine/common/CommonTrace.h"
#include "engine/common/ScopeTrace.h"
#include "engine/threat/WideRecordText.h"
#include "engine/common/LogName.h"
#include "include/Qdte.h"
#include "platform/errors.h"

static_assert(sizeof(RootkitBootHookRecord) == 280, "the boot hook record is 280 bytes");

namespace {
constexpr std::int32_t kSectorItem = QDRE_ITEM_BOOT_SECTOR;
constexpr std::int32_t kBootHookItem = QDRE_ITEM_BOOT_HOOK;
}  // namespace

MBRTrace::MBRTrace() { MBRTrace::SetDefaults(); }

// The path units and the record that points into them are reset together, so rootkitModulePath
// becomes null instead of referring to text that is gone.
void MBRTrace::SetDefaults() {
  itemType = -1;
  std::memset(&sectorRecord, 0, sizeof(sectorRecord));
  rktModPath.clear();
  rktModPathUnits_.clear();
  std::memset(&mbrRecord, 0, sizeof(mbrRecord));
}

// Keeps three things in step: the UTF-8 path for the key and the XML, its UTF-16 form, and the
// record's pointer into that form. The pointer is taken last because assigning the units may move
// their buffer; changing rktModPathUnits_ anywhere else would leave the record pointing at stale
// memory.
void MBRTrace::SetModulePath(std::string path) {
  rktModPath = std::move(path);
  rktModPathUnits_ = platform::Utf8ToUtf16(rktModPath);
  sectorRecord.rootkitModulePath = rktModPathUnits_.c_str();
}

// The scratch buffer is not needed, since the view refers either to the constant or to the key
// member. It holds only until the key changes.
std::string_view MBRTrace::TraceKeyView(std::string& /*scratch*/) const {
  return key.empty() ? std::string_view(kBootDiskKey) : std::string_view(key);
}

void MBRTrace::Init(const RootkitSectorRecord* record) {
  const char* const kName = HW_LOG_NAME;
  // Read before the reset: the record may be this trace's own.
  const RootkitSectorRecord source = record != nullptr ? *record : RootkitSectorRecord{};
  // The copied record still holds just a pointer to the path. When the record is this trace's own,
  // that pointer leads into rktModPathUnits_, which SetDefaults clears, so the text has to be
  // taken out first.
  const std::string modulePath = record != nullptr ? record_text::ToUtf8(source.rootkitModulePath) : std::string();
  SetDefaults();
  if (record == nullptr) {
    ScopeTrace log(kName);
    log.LogError("%s: bad sector scan data", kName);
    return;
  }
  key = kBootDiskKey;
  itemType = kSectorItem;
  sectorRecord.sectorNumber = source.sectorNumber;
  sectorRecord.dataLength = source.dataLength;
  // Without the rootkit flag the addresses and the module path stay zero and the key is the bare
  // disk name.
  if (source.rootkitFlag == 0) return;
  hidden = true;
  sectorRecord.rootkitFlag = source.rootkitFlag;
  sectorRecord.diskDispatchAddress = source.diskDispatchAddress;
  sectorRecord.diskDispatchRootkitAddress = source.diskDispatchRootkitAddress;
  if (!modulePath.empty()) {
    SetModulePath(modulePath);
    // A module path makes the key more specific: C:\a.sys gives "\\.\PhysicalDrive0;C:\a.sys".
    key.append(";").append(rktModPath);
  }
}

void MBRTrace::Init(const RootkitBootHookRecord* record) {
  const char* const kName = HW_LOG_NAME;
  // Copied before the reset for the same reason as in the sector overload: the record may be
  // mbrRecord itself, which SetDefaults zeroes.
  const RootkitBootHookRecord source = record != nullptr ? *record : RootkitBootHookRecord{};
  SetDefaults();
  if (record == nullptr) {
    ScopeTrace log(kName);
    log.LogError("%s: bad mbr type2 data", kName);
    return;
  }
  key = kBootDiskKey;
  itemType = kBootHookItem;
  mbrRecord = source;
}

std::unique_ptr<Trace> MBRTrace::Clone() const {
  // isFileInfector is in neither record, so it is copied separately. With itemType -1 neither Init
  // runs and the copy's records stay zeroed.
  return CloneAs<MBRTrace>("MBRTrace::Clone", "MBRTrace", [this](MBRTrace& copy) {
    if (itemType == kSectorItem) {
      copy.Init(&sectorRecord);
    } else if (itemType == kBootHookItem) {
      copy.Init(&mbrRecord);
    }
    copy.isFileInfector = isFileInfector;
  });
}

int MBRTrace::Quarantine() {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace log(kName);
  log.LogError("%s: MBR remediation is not currently supported", kName);
  CommonTrace::GetInstance().SendEngineEvent(kEngineErrorMBRNotCleaned, GetTraceKey().c_str(), 0);
  return 0;
}

bool MBRTrace::AddTraceInfoToXML(CustomXMLParser* parser, XmlNode element) const {
  const char* const kName = HW_LOG_NAME;
  if (parser == nullptr || parser->Document() == nullptr || !element) {
    ScopeTrace log(kName);
    // The value logged is 1 when the element is present, so a 1 here means that the parser or its
    // document was missing.
    log.LogError("%s: peParent=%X are NULL", kName, element ? 1 : 0);
    platform::SetLastError(QDFW_ERROR_BAD_INPUT);
    return false;
  }
  if (!AddTraceAttribute(parser, element, "path", std::string_view(GetTraceKey()))) return false;
  auto number = [&](const char* name, std::uint32_t value, bool hex) {
    return AddTraceAttribute(parser, element, name, value, {.hex = hex});
  };
  if (itemType == kSectorItem) {
    // The type written here decides the branch ParseTraceInfo takes, and the attributes that
    // follow are the ones that branch demands. Writer and reader must be changed together,
    // including which numbers are decimal and which hexadecimal.
    if (!number("itemType", 16, false) || !number("sectorNo", sectorRecord.sectorNumber, false) ||
        !number("sectorDataLen", sectorRecord.dataLength, false)) {
      return false;
    }
    if (isFileInfector && !AddTraceAttribute(parser, element, "isFileInfector", true)) return false;
    // The addresses are written only along with "hidden", because the reader asks for them only
    // after it has seen that attribute.
    if (sectorRecord.rootkitFlag != 0) {
      if (!AddTraceAttribute(parser, element, "hidden", true) ||
          !number("diskDispatchFuncAddr", sectorRecord.diskDispatchAddress, true) ||
          !number("diskDispatchRktAddr", sectorRecord.diskDispatchRootkitAddress, true)) {
        return false;
      }
      if (!rktModPath.empty() && !AddTraceAttribute(parser, element, "rktModPath", std::string_view(rktModPath))) {
        return false;
      }
    }
  } else if (itemType == kBootHookItem) {
    if (!number("itemType", 17, false)) return false;
    if (mbrRecord.rootkitFlag != 0) {
      if (!AddTraceAttribute(parser, element, "hidden", true) ||
          !number("rktFuncAddr", mbrRecord.rootkitFunctionAddress, true) ||
          !number("tgtFuncAddr", mbrRecord.targetFunctionAddress, true)) {
        return false;
      }
    }
  }
  return true;
}

// Raises hidden but does not lower it, and answers from the local flag alone. If hidden was
// already true and the document lacks the attribute, the result is false and hidden stays true.
bool MBRTrace::ReadRootkitFlag(const TraceAttributes& attributes) {
  // Only what this document says counts: the Trace part survives SetDefaults.
  bool flagged = false;
  GetTraceAttribute(attributes, "hidden", flagged);
  if (flagged) hidden = true;
  return flagged;
}

bool MBRTrace::ParseTraceInfo(const TraceAttributes& attributes) {
  SetDefaults();
  // The key comes back whole, with any ";<module path>" ending, so the module path read further
  // down must not be appended to it again.
  if (!GetTraceAttribute(attributes, "path", key)) return false;
  std::uint32_t type = 0;
  GetTraceAttribute(attributes, "itemType", type, {});
  // Anything but the boot hook type, a missing one included, is read as a sector report, which
  // then needs its sector number and length.
  itemType = type == static_cast<std::uint32_t>(kBootHookItem) ? kBootHookItem : kSectorItem;
  if (itemType == kSectorItem) {
    if (!GetTraceAttribute(attributes, "sectorNo", sectorRecord.sectorNumber, {}) ||
        !GetTraceAttribute(attributes, "sectorDataLen", sectorRecord.dataLength, {})) {
      return false;
    }
    GetTraceAttribute(attributes, "isFileInfector", isFileInfector);
    if (!ReadRootkitFlag(attributes)) return true;
    // The document says only that the flag was set, not its value: a flag of 2 comes back as 1.
    // That is enough here, as the flag is only compared with zero.
    sectorRecord.rootkitFlag = 1;
    if (!GetTraceAttribute(attributes, "diskDispatchFuncAddr", sectorRecord.diskDispatchAddress, {.hex = true}) ||
        !GetTraceAttribute(attributes, "diskDispatchRktAddr", sectorRecord.diskDispatchRootkitAddress, {.hex = true})) {
      return false;
    }
    std::string modulePath;
    // An absent module path is no failure, since the writer leaves it out when it is empty.
    if (GetTraceAttribute(attributes, "rktModPath", modulePath)) SetModulePath(modulePath);
    return true;
  }
  if (!ReadRootkitFlag(attributes)) return true;
  mbrRecord.rootkitFlag = 1;
  return GetTraceAttribute(attributes, "rktFuncAddr", mbrRecord.rootkitFunctionAddress, {.hex = true}) &&
         GetTraceAttribute(attributes, "tgtFuncAddr", mbrRecord.targetFunctionAddress, {.hex = true});
}

const TraceKindInfo& MBRTrace::KindInfo() const { return trace_kinds::kMBR; }
