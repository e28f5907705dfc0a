// Single-object operations of active protection: a file, a buffer or a registry value
// asked about on its own, with a verdict the caller may keep, and an optional quarantine.
#include <algorithm>
#include <chrono>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "engine/api/DuviroDigineManager.h"
#include "engine/api/EngineFrame.h"
#include "engine/common/FileUtils.h"
#include "engine/common/RegistryUtils.h"
#include "engine/common/ScopeTrace.h"
#include "engine/common/StringManipUtils.h"
#include "engine/threat/BufferTrace.h"
#include "engine/threat/DuviroDigineUtils.h"
#include "engine/threat/FileTrace.h"
#include "engine/threat/RegistryTrace.h"
#include "engine/threat/ScanningUtils.h"
#include "engine/threat/adapters/CoreBinding.h"
#include "engine/threat/adapters/LurcaInterface.h"
#include "platform/errors.h"
#include "engine/threat/adapters/ThreatData.h"
#include "engine/threat/adapters/UserKnownEntities.h"
#include "engine/common/LogName.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace {

// These kinds are written to the host's record, so their numbers are part of what the host reads.
// ScanFileTrace also casts the type of a user-known match straight into the same field, so the two
// numberings must stay aligned.
constexpr std::int32_t kKindNone = 0;
constexpr std::int32_t kKindKnownGood = 1;
constexpr std::int32_t kKindKnownBad = 2;
constexpr std::int32_t kKindSuspicious = 3;
constexpr std::int32_t kKindAllowed = 4;
// Outcomes in the host's record. A scan starts with 2; a quarantine turns it into 3 or 6, or into
// a plain 0 when it was tried and gave no id.
constexpr std::int32_t kOutcomeScanned = 2;
constexpr std::int32_t kOutcomeQuarantined = 3;
constexpr std::int32_t kOutcomeInfectorQuarantined = 6;
// Given to objects that are only suspicious. Being nonzero, it goes through ShouldReportDetection
// like other ids, so the suspicion survives only if the definitions know this id too.
constexpr std::int32_t kSuspiciousThreatId = 93377;
// A signed copy, to compare with the signed ids in the record. This id stands for the user's own
// choice and skips the reporting filter.
constexpr std::int32_t kUserThreatId = static_cast<std::int32_t>(kUserDesignatedThreatId);

// The record one request of active protection hands the core as its caller value.
struct ApContext {
  // Stays 0 while nothing is settled; ScanFileOrBuffer then relies on the core's result code and
  // may look the file up by its path.
  std::int32_t decision = 0;  // 1 vetoed, 3 verdict given, 4 vetoed or confirmed when already known
  QdfwCrcQueryCallback callback = nullptr;
  // Must not be null: the callback stops the core without it, and ScanFileOrBuffer dereferences it
  // after the detection.
  QdfwObjectScanResult* record = nullptr;
};

using platform::Narrow;

// The core calls this once a phase is reached: the CRC phase lets the host veto, the signature
// phase stores the checksum, and the verdict phase turns the disposition into a kind and threat
// id. Setting d->stop to 1 asks the core to go no further. The record is reached through the
// descriptor's context and its caller value, so both are checked first.
void LurcaAPDispositionObjectCb(int phase, LurcaObjectDescriptor* d) {
  const char* name = "LurcaAPDispositionObjectCb";
  if (d == nullptr) {
    ScopeTrace(name).LogError("%s: Null object descriptor", name);
    return;
  }
  auto* request = static_cast<LurcaCallbackContext*>(d->context);
  if (request == nullptr || request->callerValue == nullptr) {
    ScopeTrace(name).LogError("%s: lurca diposition context are bad vdoc=0x%X context=0x%X", name,
                              static_cast<const void*>(d), static_cast<const void*>(request));
    d->stop = 1;
    return;
  }
  auto* ap = static_cast<ApContext*>(request->callerValue);
  QdfwObjectScanResult* record = ap->record;
  if (record == nullptr) {
    ScopeTrace(name).LogError("%s: Null value of AP context", name);
    d->stop = 1;
    return;
  }
  // After a veto no later phase may overwrite the record, so the host's refusal stands.
  if (record->vetoed != 0) {
    d->stop = 1;
    return;
  }
  DetectionResult* result = request->result;
  switch (phase) {
    case LURCA_PHASE_CRC32: {
      // Without a host callback there is nobody to ask, and detection goes on to the next phase.
      if (ap->callback == nullptr) return;
      if (d->crc32 == 0) {
        ScopeTrace(name).LogError("%s: crc 32 is invalid!", name);
        d->stop = 1;
        return;
      }
      // Read before the callback runs, because the callback is handed the same record. A kind set
      // this early comes from the user-known lookup in ScanFileTrace.
      const std::int32_t k = record->kind;
      const bool known = k == 5 || k == kKindKnownBad || k == kKindAllowed || k == kKindKnownGood;
      const bool answer = ap->callback(d->crc32, record) != FALSE;
      // Only a yes for an object not yet known lets the core continue. A yes for a known one stops
      // with decision 4 and the kind already stored; a no sets vetoed, with decision 4 if the
      // object was known and 1 if not.
      if (answer && !known) return;
      d->stop = 1;
      if (!answer) record->vetoed = 1;
      ap->decision = known ? 4 : 1;
      return;
    }
    case LURCA_PHASE_SIGNATURE:
      if (d->signatureLow == 0 && d->signatureHigh == 0) {
        ScopeTrace(name).LogError("%s: crc 6<%X.%X> is invalid!", name, d->signatureLow, d->signatureHigh);
        d->stop = 1;
        return;
      }
      // The high half is widened before the shift so that its bits are kept: high 0x1 and low 0x2
      // give 0x0000000100000002.
      record->crc8 = (static_cast<std::uint64_t>(d->signatureHigh) << 32) | d->signatureLow;
      if (result != nullptr && result->crc8 != nullptr) {
        result->crc8->low = d->signatureLow;
        result->crc8->high = d->signatureHigh;
      }
      return;
    case LURCA_PHASE_VERDICT: break;
    default: return;
  }
  if (result != nullptr) {
    // Cleared first, so that a disposition with no assignment below leaves it at none.
    // ScanFileOrBuffer reads none as permission to try the path lookup.
    result->dispositionKind = kKindNone;
    result->disposition = d->disposition;
    result->listType = d->listType;
  }
  const std::string file = Narrow(d->fileName);
  switch (d->disposition) {
    // A pattern's find is as much a detection as a listed object: active protection must
    // not let through what a manual scan reports.
    case LURCA_RC_THREAT_FOUND:
    case LURCA_RC_KNOWN_BAD:
      // Applies to files only: a buffer that carries the name of a protected file is still judged
      // as bad. For a protected file the threat id goes to the log but not into the record.
      if (d->buffer == nullptr && !file.empty() && DuviroDigineUtils::IsSfcProtectedFile(file.c_str())) {
        if (result != nullptr) result->dispositionKind = kKindKnownGood;
        record->kind = kKindKnownGood;
        ScopeTrace(name).LogMessage(
            "%s: file=<%s> is protected by the operating system; tell AP to allow the action; threatId=<%d>", name,
            file, d->threatId);
      } else {
        if (result != nullptr) result->dispositionKind = kKindKnownBad;
        record->threatId = d->threatId;
        // A detection without an id leaves the kind as it was, yet still counts as a verdict
        // through decision 3 below.
        if (d->threatId != 0) {
          record->isFileInfector = (d->flags & LURCA_DESC_FILE_INFECTOR) != 0 ? 1 : 0;
          record->kind = kKindKnownBad;
          if (result != nullptr) {
            result->isFileInfector = record->isFileInfector != 0;
            result->threatId = static_cast<std::uint32_t>(d->threatId);
            result->detectionType = MapLurcaListType(d->listType);
          }
        }
      }
      // Makes ScanFileOrBuffer accept the verdict even when the core's own result code is not
      // success.
      ap->decision = 3;
      break;
    case LURCA_RC_KNOWN_GOOD:
      if (result != nullptr) result->dispositionKind = kKindKnownGood;
      record->kind = kKindKnownGood;
      ap->decision = 3;
      break;
    case LURCA_RC_UNKNOWN_OBJECT_TYPE: record->kind = kKindNone; break;
    // Decision stays 0 here, so whether a suspicion is final depends on the core's result code.
    case LURCA_RC_SUSPICIOUS_OBJECT:
      if (result != nullptr) result->dispositionKind = kKindSuspicious;
      record->kind = kKindSuspicious;
      record->threatId = kSuspiciousThreatId;
      break;
    // These dispositions leave the record as it is and, unlike the default branch, are not logged.
    case 16:
    case 18:
    case 19:
    case 20:
    case 22:
    case 23:
    case 25: break;
    default:
      if (d->buffer != nullptr) {
        ScopeTrace(name).LogDebug("%s: buffer=<%X> unknown disposition=<%s>... ignoring it", name, d->buffer,
                                  GetLurcaResultText(d->disposition));
      } else {
        ScopeTrace(name).LogDebug("%s: file=<%s> unknown disposition=<%s>... ignoring it", name, file,
                                  GetLurcaResultText(d->disposition));
      }
      break;
  }
  // The suspicious mark counts only when no other kind stands. Neither the decision nor
  // dispositionKind is set here, so for a file the path lookup can still replace the suspicion
  // with a known threat.
  if (record->kind == kKindNone && d->suspicious != 0) {
    record->threatId = kSuspiciousThreatId;
    record->kind = kKindSuspicious;
  }
  d->stop = 0;
}

bool Empty(const char* text) { return text == nullptr || *text == '\0'; }

// The out array must hold QDFW_QUARANTINE_ID_CHARS units. One is kept for the terminator, so an id
// of exactly that length loses its last unit; an empty id writes only the terminator.
void CopyId(const std::string& id, QDFW_WCHAR* out) {
  const std::u16string wide = platform::Utf8ToUtf16(id);
  const std::size_t n = std::min<std::size_t>(wide.size(), QDFW_QUARANTINE_ID_CHARS - 1);
  wide.copy(out, n);
  out[n] = 0;
}

}  // namespace

// False means the detection is dropped, and allowed tells the two reasons apart: true when an
// ignore rule or a category action lets the threat pass, false when the id is zero,
// user-designated or unknown to the definitions, or the helpers are unavailable. ScanFileOrBuffer
// turns this into kind 4 or kind 0.
bool DuviroDigineManager::ShouldReportDetection(Trace& trace, bool* allowed) {
  if (allowed != nullptr) *allowed = false;
  const auto threatId = static_cast<std::int32_t>(trace.threatId);
  if (threatId == 0 || threatId == kUserThreatId) return false;
  ThreatData threat;
  if (!threat.PopulateFromDefs(trace.threatId)) return false;
  // Copied before the helpers are asked, since they are given this trace.
  trace.optionalScan = threat.optionalScan;
  if (scanningUtils_ == nullptr && !InitScanningUtils()) return false;
  if (scanningUtils_ != nullptr) {
    bool ignored = false;
    if (!scanningUtils_->ShouldReportThreat(trace.threatId, &trace, &ignored, &threat)) {
      if (allowed != nullptr) *allowed = ignored;
      return false;
    }
  }
  const EngineContextParts parts = GetEngineContextParts();
  if (parts.getThreatCategoryAction != nullptr) {
    const std::int32_t action = parts.getThreatCategoryAction(threat.category.c_str());
    // Actions 2, 4 and 5 suppress the report; another value, such as 3, leaves it in force.
    // Without the category hook this step is skipped.
    if (action == 2 || action == 4 || action == 5) {
      if (allowed != nullptr) *allowed = true;
      return false;
    }
  }
  return true;
}

namespace {

// What active protection has the core detect in: a file by name (no data), or a buffer,
// named or not.
struct ApObject {
  std::string name{};
  const void* data = nullptr;
  std::uint32_t length = 0;
};

// One core detection of a file or a buffer, for active protection. The trace is looked at
// only for a threat: prepareTrace, when given, fills it in then (a clean file, by far the
// most common, costs no look-ups for it).
bool ScanFileOrBuffer(DuviroDigineManager& context, const ApObject& object, Trace& trace, ApContext& ap,
                      const std::function<void()>& prepareTrace = {}) {
  const char* logName = "DuviroDigineManager::ScanFileOrBuffer";
  // The names bind by position, so reordering the members of ApObject would silently change their
  // meaning here.
  const auto& [name, data, length] = object;
  // A verdict that is not final says why, for the host that must refuse the object.
  if (!context.IsValidLurcaPtrs()) {
    platform::SetLastFailureText("no scan engine core is loaded");
    return false;
  }
  LurcaInterface* lurca = GetLurcaInterface();
  // One value for a file by name, one for a named buffer, one for an unnamed buffer. The two
  // buffer values differ only in the bit 0x2.
  std::uint32_t flags = data == nullptr ? 0x8140020u : (!name.empty() ? 0x8100021u : 0x8100023u);
  if (!lurca->IsAVEnabled()) flags |= LURCA_OF_AV_DISABLED;
  DetectionResult result;
  // The callback writes to result, ap and the record during this call. The first two live on the
  // stack and are read right afterwards, so the detection has to be finished when the call
  // returns.
  lurca->DetectThreatInBuf(&LurcaAPDispositionObjectCb, flags, name, data, length, &result, &ap);
  QdfwObjectScanResult& record = *ap.record;
  bool verdict = false;
  // Returns before the record is judged and reports the verdict as not final, so the host does not
  // keep an answer given while the definitions change.
  if (result.coreResult == LURCA_RC_CORE_LOCKED) {
    ScopeTrace(logName).LogDebug("%s: core is locked for definition update! do not let AP cache it; filePath=<%s>",
                                 logName, name);
    platform::SetLastFailureText("the scan engine core answered: " + GetLurcaResultText(result.coreResult));
    return false;
  }
  if (result.coreResult == LURCA_RC_DISPOSITION_EXCEPTION) {
    ScopeTrace(logName).LogError("%s: disposition crashed! lep AP cache it as unknown; filePath=<%s>", logName, name);
    // A crash in the disposition still counts as a final verdict, with kind none and no threat, so
    // the host may keep it instead of running into the same crash again.
    record.kind = kKindNone;
    record.threatId = 0;
    verdict = true;
  } else if (record.vetoed != 0) {
    // A veto is final as it stands and bypasses both the path lookup and the reporting filter.
    return true;
  } else {
    // Either sign is enough: a core result other than success with decision 3 from the callback
    // still gives a final verdict.
    verdict = result.coreResult == LURCA_RC_SUCCESS || ap.decision != 0;
    if (!verdict)
      platform::SetLastFailureText("the scan engine core answered: " + GetLurcaResultText(result.coreResult));
    // A last resort for files scanned by name when the core found nothing to say. A threat id
    // known for the path makes the file known bad and the verdict final, whatever the core
    // answered.
    if (ap.decision == 0 && result.dispositionKind == kKindNone && data == nullptr && !name.empty()) {
      DWORD pathThreat = 0;
      std::int16_t optional = 0;
      if (context.GetUtils()->QueryFilePathThreatId(name.c_str(), &pathThreat, &optional) && pathThreat != 0) {
        record.threatId = static_cast<std::int32_t>(pathThreat);
        record.kind = kKindKnownBad;
        verdict = true;
      }
    }
  }
  if (record.threatId != 0 && record.threatId != kUserThreatId) {
    // Runs before the id and the infector flag are set, so that filling in the trace cannot
    // overwrite them.
    if (prepareTrace) prepareTrace();
    trace.threatId = static_cast<std::uint32_t>(record.threatId);
    trace.isFileInfector = record.isFileInfector != 0;
    bool allowed = false;
    if (!context.ShouldReportDetection(trace, &allowed)) {
      // A suppressed threat is wiped from the record while the verdict stays as it was. With
      // threatId back at 0, the callers do not go on to quarantine.
      record.isFileInfector = 0;
      record.kind = allowed ? kKindAllowed : kKindNone;
      record.threatId = 0;
    }
  }
  return verdict;
}

}  // namespace

// Looks in the user's own lists first, then asks the core, then quarantines if requested. The
// return value says whether the verdict is final, not whether a threat was found; that is in the
// record. True also comes back when the quarantine failed, which shows as outcome 0.
bool DuviroDigineManager::ScanFileTrace(const char* path, QdfwCrcQueryCallback callback, bool quarantine,
                                        QdfwObjectScanResult* record) {
  const char* name = HW_LOG_NAME;
  if (Empty(path) || record == nullptr) {
    ScopeTrace(name).LogError("%s: bad input params", name);
    return false;
  }
  if (!CheckDuviroDigineInitialized()) {
    ScopeTrace(name).LogError("%s: threat engine not initialized", name);
    platform::SetLastFailureText("the threat engine is not initialized");
    return false;
  }
  // The fields are reset one by one, so callerTag and crc8 keep the host's values unless a
  // user-known match or the signature phase writes them.
  record->threatId = 0;
  record->kind = kKindNone;
  record->outcome = kOutcomeScanned;
  record->vetoed = 0;
  record->quarantineId[0] = 0;
  // A stale flag from the host's record would turn a plain quarantine into a disinfection.
  record->isFileInfector = 0;
  bool toQuarantine = false;
  bool result = true;
  bool askCore = true;
  if (const std::optional<UserKnownMatch> match = LookupUserKnownPath(path, false)) {
    record->callerTag = static_cast<std::int32_t>(match->callerTag);
    record->kind = static_cast<std::int32_t>(match->knownType);
    if (IsUserKnownBad(match->knownType)) {
      record->threatId = kUserThreatId;
      // Without a callback the user's listing settles the matter and the core is left out. With
      // one, the core still runs so that its CRC phase can consult the host. If the host agrees,
      // decision 4 makes the verdict final and the user threat id leads to the quarantine below.
      if (callback == nullptr) {
        if (!quarantine) return true;
        toQuarantine = true;
        askCore = false;
      }
    } else if (IsUserKnownGood(match->knownType) && callback == nullptr) {
      return true;  // the core is not asked
    }
  }
  if (askCore) {
    FileTrace trace;
    ApContext ap{0, callback, record};
    // The trace is filled in only if a threat turns up. The lambda holds references to locals,
    // which is fine as it is used only within this call.
    result = ScanFileOrBuffer(*this, {.name = path}, trace, ap, [&] { trace.Init(path, {.fileLength = 0}); });
    if (record->vetoed != 0) return result;
    // Quarantine needs a final verdict, a threat that survived the filter and the caller's
    // request.
    if (!(result && record->threatId != 0 && quarantine)) return result;
    toQuarantine = true;
  }
  if (!toQuarantine) return result;
  QuarantineRequest request;
  request.threatId = record->threatId;
  request.path = path;
  request.isFileInfector = record->isFileInfector != 0;
  std::string id;
  // The return code is not needed: QuarantineObject leaves the id empty unless it succeeded or a
  // reboot will finish the work.
  QuarantineObject(request, id, "DuviroDigineManager::QuarantineFile");
  CopyId(id, record->quarantineId);
  record->outcome = id.empty() ? 0 : (request.isFileInfector ? kOutcomeInfectorQuarantined : kOutcomeQuarantined);
  return true;
}

bool DuviroDigineManager::ScanBuffer(const void* data, std::uint32_t length, const char* name, bool quarantine,
                                     QdfwBufferScanResult* buffer) {
  const char* logName = HW_LOG_NAME;
  if (data == nullptr || length == 0 || Empty(name) || buffer == nullptr) {
    ScopeTrace(logName).LogError("%s: bad input params", logName);
    return false;
  }
  if (!CheckDuviroDigineInitialized()) {
    ScopeTrace(logName).LogError("%s: threat engine not initialized", logName);
    return false;
  }
  // Clears the whole result, so cleanBuffer is null and its length 0 unless a disinfected copy is
  // handed over below.
  std::memset(buffer, 0, sizeof *buffer);
  QdfwObjectScanResult* record = &buffer->result;
  record->outcome = kOutcomeScanned;
  BufferTrace trace;
  trace.Init(name, static_cast<const BYTE*>(data), length);
  // No callback is passed, so a buffer scan never asks the host and cannot be vetoed.
  ApContext ap{0, nullptr, record};
  const bool result = ScanFileOrBuffer(*this, {.name = name, .data = data, .length = length}, trace, ap);
  if (!(result && record->threatId != 0 && quarantine)) return result;
  bool infector = record->isFileInfector != 0;
  // A file infector gets two tries. If the disinfecting one yields no id, infector turns false and
  // the second try is a plain quarantine, ending with outcome 3, or 0 if it fails too. Other
  // threats leave the loop after the first try. The record's isFileInfector is not changed by
  // this; only the outcome tells which kind was done.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::vector<std::uint8_t> clean;
    QuarantineRequest request;
    request.threatId = record->threatId;
    request.path = name;
    request.isBuffer = true;
    request.data = data;
    request.length = length;
    request.isFileInfector = infector;
    // Only a disinfecting quarantine is given a place for cleaned bytes.
    request.cleanBuffer = infector ? &clean : nullptr;
    std::string id;
    QuarantineObject(request, id, "DuviroDigineManager::QuarantineBuffer");
    if (!id.empty()) {
      CopyId(id, record->quarantineId);
      record->outcome = infector ? kOutcomeInfectorQuarantined : kOutcomeQuarantined;
      if (infector && !clean.empty()) {
        void* copy = std::malloc(clean.size());  // freed by the host with QdfwFreeBuffer
        // If the memory cannot be had, the quarantine still counts and outcome 6 stays, but
        // cleanBuffer remains null, so the host has to test the pointer and not just the outcome.
        if (copy != nullptr) {
          std::memcpy(copy, clean.data(), clean.size());
          buffer->cleanBuffer = copy;
          buffer->cleanBufferLength = static_cast<std::uint32_t>(clean.size());
        }
      }
      break;
    }
    if (!infector) {
      record->outcome = 0;
      break;
    }
    infector = false;  // one plain quarantine after a failed disinfecting one
    record->outcome = 0;
  }
  return true;
}

bool DuviroDigineManager::ScanRegistryTrace(const ScannedRegistryTrace& scanned, std::int32_t* threatId) {
  const char* name = HW_LOG_NAME;
  const auto& [hive, key, valueName, valueType, data, length] = scanned;
  // Data and length must agree: null with 0 passes as a value without data, while null with 8 or a
  // pointer with 0 is refused. The value name is not checked here.
  if (Empty(hive) || Empty(key) || (data == nullptr) != (length == 0) || threatId == nullptr) {
    // Even a refused call leaves a defined 0 behind, provided there is somewhere to write it.
    if (threatId != nullptr) *threatId = 0;
    ScopeTrace(name).LogError("%s: bad input params", name);
    return false;
  }
  *threatId = 0;
  if (!CheckDuviroDigineInitialized()) {
    ScopeTrace(name).LogError("%s: threat engine not initialized", name);
    return false;
  }
  if ((scanningUtils_ == nullptr && !InitScanningUtils()) || scanningUtils_ == nullptr) {
    ScopeTrace(name).LogError("%s: Failed to initialize scanner helpers", name);
    return false;
  }
  HKEY root = RegistryUtils::GetHiveFromAbbrevName(hive);
  if (root == nullptr) {
    ScopeTrace(name).LogError("%s: bad value of hive name<%s>", name, hive);
    return false;
  }
  DWORD found = 0;
  std::int16_t optional = 0;
  bool result = scanningUtils_->IsRegistryTraceThreat(
      {.hive = root, .key = key, .valueName = valueName, .valueType = valueType, .data = data, .dataSize = length},
      &found, &optional);
  // As in file scans, the user-designated id skips the filter and is reported as found.
  if (found != 0 && static_cast<std::int32_t>(found) != kUserThreatId) {
    std::string hex;
    // The trace takes the value's data as text, so the raw bytes are hex-encoded; a value without
    // data gives an empty string.
    if (data != nullptr) StringManipUtils::HexEncode(static_cast<const std::uint8_t*>(data), length, hex);
    RegistryTrace trace;
    trace.Init(root, key, valueName, valueType, hex.c_str());
    trace.threatId = found;
    // A suppressed threat comes back as id 0 and false. The reason is not asked for, since this
    // call has no field to report it in.
    if (!ShouldReportDetection(trace, nullptr)) {
      found = 0;
      result = false;
    }
  }
  *threatId = static_cast<std::int32_t>(found);
  return result;
}

// Returns the threat id, so 0 stands for no threat as well as for bad input or a core that could
// not answer. *suspicious is written only for a final verdict, so the caller should set it
// beforehand. A buffer that is merely suspicious returns 93377 and sets the flag, if the filter
// lets it through.
std::int32_t DuviroDigineManager::DetectThreatInBuffer(const void* data, std::uint32_t length, QDFW_BOOL* suspicious) {
  const char* name = HW_LOG_NAME;
  if (data == nullptr || length == 0) {
    ScopeTrace(name).LogError("%s: bad input params", name);
    return 0;
  }
  BufferTrace trace;
  trace.Init("", static_cast<const BYTE*>(data), length);
  QdfwObjectScanResult record{};
  ApContext ap{0, nullptr, &record};
  // With no name given, the unnamed-buffer flags are used and the path lookup cannot apply.
  const bool result = ScanFileOrBuffer(*this, {.data = data, .length = length}, trace, ap);
  if (result && suspicious != nullptr) *suspicious = record.kind == kKindSuspicious ? TRUE : FALSE;
  return record.threatId;
}
