#include "services/ap/QuarantineControl.h"

#include "engine/common/Limits.h"
#include "platform/caller_access.h"
#include "platform/debug_output.h"
#include "platform/errors.h"
#include "platform/file_handles.h"
#include "platform/files.h"
#include "platform/text.h"

namespace apsvc {

namespace {

// The first max UTF-16 units of an id, as the engine's buffer holds it.
std::string CutId(const std::string& id) {
  const std::u16string wide = platform::Utf8ToUtf16(id);
  if (wide.size() <= kQuarantineIdMaxChars) return id;
  std::size_t cut = kQuarantineIdMaxChars;
  // Never split a surrogate pair.
  if (wide[cut - 1] >= 0xD800 && wide[cut - 1] <= 0xDBFF) --cut;
  return platform::Utf16ToUtf8(std::u16string_view(wide).substr(0, cut));
}

}  // namespace

QuarantineEntry QuarantineControl::Step(const std::string& previousId) {
  const std::optional<std::string> id = engine_.NextQuarantineId(CutId(previousId));
  if (!id) return {};
  return {*id, engine_.QuarantineRecord(*id).value_or("")};
}

std::vector<std::string> QuarantineControl::GetQurantinedRecords() {
  std::vector<std::string> records;
  std::string previous;
  while (const std::optional<std::string> id = engine_.NextQuarantineId(previous)) {
    if (std::optional<std::string> record = engine_.QuarantineRecord(*id)) {
      platform::OutputDebugString(*record);
      records.push_back(std::move(*record));
    }
    // An id equal to the one before would walk on the spot: the walk ends there.
    if (*id == previous) break;
    previous = *id;
  }
  return records;
}

bool QuarantineControl::UnQuarantine(const std::string& id) {
  if (!engine_.Unquarantine(id)) return false;
  platform::OutputDebugString(id);
  return true;
}

void QuarantineControl::DeleteQurantineThreat(const std::string& id) {
  if (!engine_.DeleteThreat(id)) platform::OutputDebugString("The quarantined object " + id + " is not deleted");
}

QuarantineEntry QuarantineControl::GetFirstQurantineRecord() { return Step(""); }

QuarantineEntry QuarantineControl::GetNextQurantineRecord(const std::string& previousId) { return Step(previousId); }

std::string QuarantineControl::GetQurantineRecord(const std::string& id) {
  return engine_.QuarantineRecord(id).value_or("");
}

namespace {

// Whether the acting caller (not root) names a file longer than it may have quarantined,
// as far as the caller itself can see it. The engine holds the same bound on the file it
// opens; asked first, the caller learns why rather than get no id.
bool LongerThanTheCallerMayQuarantine(const std::string& path) {
  const platform::CallerIdentity* caller = platform::ActingCaller();
  if (caller == nullptr || caller->uid == 0) return false;
  platform::FileIdentity file, folder;
  {
    const platform::CallerFileAccess access(*caller);
    if (!platform::GetPathIdentity(path, file, folder)) return false;
  }
  return file.size + kQuarantineCopyReserve > kMaxCallerQuarantineBytes;
}

}  // namespace

std::string QuarantineControl::QurantineFile(const std::string& given) {
  // A host path ("/home/a/x") is the user's way to name a file: the engine gets its drive path.
  std::string path;
  if (!platform::MachinePathOf(given, path)) return "";
  if (LongerThanTheCallerMayQuarantine(path)) {
    platform::SetLastError(ERROR_DISK_FULL);
    return "";
  }
  return engine_.QuarantineFile(kUserQuarantineSource, kUserDesignatedThreat, path).value_or("");
}

void QuarantineControl::DeleteQuarantine(long ageDays) {
  if (!engine_.PurgeQuarantine(static_cast<int>(ageDays)))
    platform::OutputDebugString("The quarantine is not purged of objects older than " + std::to_string(ageDays) +
                                " days");
}

}  // namespace apsvc
