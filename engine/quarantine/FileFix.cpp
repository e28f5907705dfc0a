#include "engine/quarantine/FileFix.h"

#include <atomic>
#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/common/CommonTrace.h"
#include "engine/common/EncDecUtils.h"
#include "engine/common/FileUtils.h"
#include "engine/common/Limits.h"
#include "engine/common/MD5.h"
#include "engine/common/ScopeTrace.h"
#include "engine/common/StringManipUtils.h"
#include "engine/quarantine/FileFixSteps.h"
#include "engine/quarantine/FixTarget.h"
#include "engine/quarantine/QuarantineFiles.h"
#include "engine/quarantine/QuarantineRecord.h"
#include "engine/threat/ArchiveFileTrace.h"
#include "engine/threat/CleanerOptions.h"
#include "engine/threat/DuviroDigineUtils.h"
#include "include/TraceKinds.h"
#include "engine/threat/adapters/ThreatData.h"
#include "engine/common/LogName.h"
#include "include/Qdte.h"
#include "platform/caller_access.h"
#include "platform/errors.h"
#include "platform/file_handles.h"
#include "platform/files.h"
#include "platform/text.h"
#ifdef HW_TEST_HOOKS
#include "engine/quarantine/testkit/BeforeFixHook.h"
#endif

namespace quarantine {

using namespace fixsteps;

#ifdef HW_TEST_HOOKS
namespace {

std::atomic<BeforeFixHook> gBeforeFixHook{nullptr};

}  // namespace
#endif

namespace fixsteps {

void RunBeforeFixHook([[maybe_unused]] const char* path) {
#ifdef HW_TEST_HOOKS
  if (const BeforeFixHook hook = gBeforeFixHook.load(); hook != nullptr) hook(path);
#endif
}

const char* TrueFalse(bool value) { return value ? "true" : "false"; }

void SendEvent(int action, const char* item, int code) {
  CommonTrace::GetInstance().SendEngineEvent(action, item, code);
}

std::string QuarantinePathOf(const std::string& name) { return CleanerOptions::GetQuarantineFolder() + "\\" + name; }

// The 8-byte signature as 16 upper-case hex digits, each 32-bit word little-endian.
std::string Crc8Text(DWORD low, DWORD high) {
  unsigned char bytes[8];
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<unsigned char>(low >> (8 * i));
    bytes[4 + i] = static_cast<unsigned char>(high >> (8 * i));
  }
  std::string out;
  StringManipUtils::HexEncode(bytes, sizeof bytes, out);
  return out;
}

// What identified the detection, on the original side: each only when known.
bool AddDetectionAttributes(XmlDocument* document, XmlNode original, const FileFixSubject& subject) {
  if ((subject.crc8Low != 0 || subject.crc8High != 0) &&
      !CustomXMLParser::AddAttribute(document, original, "crc8", Crc8Text(subject.crc8Low, subject.crc8High))) {
    return false;
  }
  if (!subject.md5.empty() && !CustomXMLParser::AddAttribute(document, original, "md5", subject.md5)) return false;
  return subject.detectionType == 0 ||
         CustomXMLParser::AddNumericAttribute(document, original, "detectionType", subject.detectionType, false);
}

// Whose the object was: a restore gives it back to them with their mode.
bool AddOwnershipAttributes(XmlDocument* document, XmlNode original, const platform::FileOwnership* ownership) {
  if (ownership == nullptr || !ownership->known) return true;
  return CustomXMLParser::AddNumericAttribute(document, original, "owner", ownership->owner, false) &&
         CustomXMLParser::AddNumericAttribute(document, original, "group", ownership->group, false) &&
         CustomXMLParser::AddAttribute(document, original, "mode", ModeText(ownership->mode));
}

// Where the quarantine holds the object, and the fingerprint of the quarantined bytes so
// that a restore can tell a damaged copy.
bool AddQuarantineAttributes(XmlDocument* document, XmlNode quarantined, const std::string& quarantineName,
                             bool encrypted, const std::string& contentMD5) {
  return CustomXMLParser::AddAttribute(document, quarantined, "quarantineName", quarantineName) &&
         CustomXMLParser::AddAttribute(document, quarantined, "isEncrypted", TrueFalse(encrypted)) &&
         (contentMD5.empty() || CustomXMLParser::AddAttribute(document, quarantined, "contentMD5", contentMD5));
}

std::string NewGuid() {
  std::string guid;
  StringManipUtils::createNewGuid(guid);
  return guid;
}

bool IsStreamPath(const char* path) {
  const std::string text = path;
  const std::size_t slash = text.find_last_of('\\');
  return text.find(':', slash == std::string::npos ? 0 : slash) != std::string::npos;
}

// The order a folder listing gives: names without regard to case.
void SortAsListed(std::vector<platform::FolderEntry>& entries) {
  std::sort(entries.begin(), entries.end(), [](const platform::FolderEntry& a, const platform::FolderEntry& b) {
    const std::string ua = platform::ToUpperAscii(a.name);
    const std::string ub = platform::ToUpperAscii(b.name);
    return ua != ub ? ua < ub : a.name < b.name;
  });
}

bool OpenQuarantineFolder(const char* logName, platform::UniqueHandle& handle) {
  const std::string& folder = CleanerOptions::GetQuarantineFolder();
  // Still the engine's own: a folder put in its place by another user is not written.
  if (!folder.empty() && platform::MakePrivateFolder(folder)) {
    handle.reset(platform::OpenFolderNoFollow(folder, platform::NameMatch::AsScanned));
  }
  if (handle.get() != INVALID_HANDLE_VALUE) return true;
  ScopeTrace(logName).LogError("%s: quarantine folder <%s> cannot be opened; error <%d>", logName, folder,
                               platform::GetLastError());
  return false;
}

bool WriteEncryptedBuffer(const char* logName, EncDecUtils* cipher, const BYTE* buffer, DWORD length,
                          std::string* guid) {
  *guid = NewGuid();
  platform::UniqueHandle folder;
  if (cipher == nullptr || guid->empty() || !OpenQuarantineFolder(logName, folder)) return false;
  platform::UniqueHandle file(platform::CreateFileAt(folder.get(), *guid));
  if (file.get() == INVALID_HANDLE_VALUE) return false;
  bool ok = cipher->EncryptBufferTo(buffer, length, file.get()) && platform::FlushFileBuffers(file.get());
  file.reset();
  ok = ok && platform::FlushFolder(folder.get());
  // The write's failure is the one reported; a part left behind holds no name any record uses.
  if (!ok) static_cast<void>(platform::DeleteFileAt(folder.get(), *guid, nullptr));
  return ok;
}

// The MD5 of what an open file holds from its start.
std::string HandleDigest(HANDLE file) {
  MD5Context digest;
  MD5Init(&digest);
  if (!platform::SetFilePointerEx(file, 0, nullptr, FILE_BEGIN) || !CopyPieces(file, nullptr, UINT64_MAX, &digest)) {
    return {};
  }
  return DigestText(digest);
}

bool ProduceRestoredBytes(DuviroDigineUtils* utils, bool encrypted, HANDLE source, HANDLE temp,
                          std::string& digestText) {
  MD5Context digest;
  MD5Init(&digest);
  bool ok = false;
  if (encrypted) {
    EncDecUtils* cipher = utils->CreateQuarantineCipher();
    ok = cipher != nullptr && cipher->DecryptStream(source, temp, &digest);
  } else {
    LONGLONG size = 0;
    unsigned char tail[sizeof kTrailer] = {};
    DWORD read = 0;
    ok = platform::GetFileSizeEx(source, &size) && size >= static_cast<LONGLONG>(sizeof kTrailer) &&
         CopyPieces(source, temp, static_cast<std::uint64_t>(size) - sizeof kTrailer, &digest) &&
         platform::ReadFile(source, tail, sizeof tail, &read) && read == sizeof tail &&
         std::memcmp(tail, kTrailer, sizeof tail) == 0;
  }
  digestText = DigestText(digest);
  return ok;
}

// Where a restored file goes: the entry leaf of an open folder, whose path is target.
struct RestorePlace {
  HANDLE folder = nullptr;
  const std::string& leaf;
  const std::string& target;
};

// Restores the quarantine file of a fix as the place's entry: the bytes are made and
// checked in a new private file beside it, given their owner and mode, and only then put
// in place; a different file found there is kept beside it.
bool RestoreInto(const char* kName, const RestorePlace& place, DuviroDigineUtils* utils, const RecordedFileFix& fix) {
  ScopeTrace trace(kName);
  const HANDLE folder = place.folder;
  const std::string& leaf = place.leaf;
  const std::string& target = place.target;
  const char* quarantinePath = fix.quarantinePath.c_str();
  const platform::FileOwnership& ownership = fix.recorded.ownership;
  const std::string guid = NewGuid();
  if (guid.empty()) return false;
  const std::string tempName = guid + ".tmp";
  platform::UniqueHandle source(platform::CreateFile(quarantinePath, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0));
  platform::UniqueHandle ownedTemp(source.valid() ? platform::CreateFileAt(folder, tempName) : INVALID_HANDLE_VALUE);
  // Still tells below whether the temp file was made, once it is closed.
  const HANDLE temp = ownedTemp.get();
  std::string digest;
  bool ok =
      temp != INVALID_HANDLE_VALUE && ProduceRestoredBytes(utils, fix.flags.encrypted, source.get(), temp, digest);
  source.reset();
  if (!ok) {
    trace.LogError(fix.actionType == kActionBackup ? "%s: Failed in copying file<%s> to <%s>"
                                                   : "%s: Failed in renaming file<%s> to <%s>",
                   kName, quarantinePath, target);
  } else if (!platform::EqualsNoCase(digest, fix.recorded.contentMD5)) {
    trace.LogError("%s: restored bytes of <%s> do not match the quarantined file's fingerprint", kName, target);
    ok = false;
  }
  if (ok && ownership.known && !platform::SetFileOwnership(temp, ownership)) {
    trace.LogError("%s: <%s> could not be given its owner, group and mode back; error <%d>", kName, target,
                   platform::GetLastError());
    ok = false;
  }
  ok = ok && platform::FlushFileBuffers(temp);
  ownedTemp.reset();
  auto dropTemp = [&] {
    if (temp != INVALID_HANDLE_VALUE && !platform::DeleteFileAt(folder, tempName, nullptr))
      trace.LogError("%s: <%s> is left beside <%s>; error <%d>", kName, tempName, target, platform::GetLastError());
  };
  if (!ok) {
    dropTemp();
    return false;
  }
  // A file found at the target is kept beside it, unless it already is the restored file
  // (a repeated restore).
  std::string displaced;
  platform::EntryKind kind = platform::EntryKind::None;
  platform::FileIdentity existing;
  if (platform::GetEntryAt(folder, leaf, kind, existing)) {
    if (kind == platform::EntryKind::Folder) {
      trace.LogError("%s: a folder stands at <%s>", kName, target);
      dropTemp();
      return false;
    }
    if (!platform::CallerMayRemove(folder, leaf)) {
      trace.LogError("%s: <%s> that stands at the target is not the caller's to move aside", kName, target);
      dropTemp();
      platform::SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    bool same = false;
    if (kind == platform::EntryKind::File) {
      platform::UniqueHandle present(platform::OpenFileAt(folder, leaf, GENERIC_READ));
      if (present.get() != INVALID_HANDLE_VALUE) {
        same = platform::EqualsNoCase(HandleDigest(present.get()), digest);
        present.reset();
      }
    }
    if (same) {
      dropTemp();
      return platform::FlushFolder(folder) != FALSE;
    }
    displaced = leaf + "." + guid + ".bak";
    if (!platform::MoveFileAt(folder, leaf, folder, displaced, 0)) {
      trace.LogError("%s: Failed in renaming file<%s> to <%s>", kName, target, displaced);
      dropTemp();
      return false;
    }
    trace.LogWarning("%s: the file found at <%s> is kept as <%s>", kName, target, displaced);
  }
  if (!platform::MoveFileAt(folder, tempName, folder, leaf, MOVEFILE_REPLACE_EXISTING)) {
    trace.LogError("%s: Failed in renaming file<%s> to <%s>", kName, tempName, target);
    if (!displaced.empty() && !platform::MoveFileAt(folder, displaced, folder, leaf, 0))
      trace.LogError("%s: the file found at <%s> stays as <%s>; error <%d>", kName, target, displaced,
                     platform::GetLastError());
    dropTemp();
    return false;
  }
  return platform::FlushFolder(folder) != FALSE;
}

}  // namespace fixsteps

void FileFix::SetDefaults() {
  CleanerFix::SetDefaults();
  shortcutTarget = nullptr;
  currentTraceIsFileInfector = false;
  lastFix_ = XmlNode();
  remediationFix_ = XmlNode();
  restoredData_ = nullptr;
  scheduledPath_.clear();
  expectedPath_.clear();
  expected_ = ScannedFile{};
  moved_.clear();
  createdFolders_.clear();
  reHandle_ = 0;
  reEntry_ = nullptr;
  reWalkLeftSomething_ = false;
}

#ifdef HW_TEST_HOOKS
void SetBeforeFixHook(BeforeFixHook hook) { gBeforeFixHook = hook; }
#endif

void FileFix::ExpectScannedFile(const char* path, const ScannedFile& scanned) {
  expectedPath_ = path != nullptr ? path : "";
  expected_ = scanned;
}

const ScannedFile* FileFix::ExpectationFor(const char* path) const {
  if (path == nullptr || expectedPath_.empty() || !platform::EqualsNoCase(expectedPath_, path)) return nullptr;
  return &expected_;
}

bool FileFix::AlreadyQuarantined(const char* path) {
  return path != nullptr && moved_.count(platform::ToUpperAscii(path)) != 0;
}

bool FileFix::CommitFix(XmlNode fix) {
  if (record_ != nullptr && record_->CommitRecord()) return true;
  if (fix) fix.parent().remove_child(fix);
  return false;
}

FileBackup FileFix::StoreCopy(const char* logName, FixTarget& source, bool encrypt, std::span<const BYTE> trailer,
                              const std::string& expectedMD5) {
  ScopeTrace trace(logName);
  FileBackup stored{.encrypted = encrypt};
  const DWORD trailerLength = static_cast<DWORD>(trailer.size());
  const std::string guid = NewGuid();
  if (guid.empty()) {
    trace.LogError("%s: failed to create guid", logName);
    return stored;
  }
  platform::UniqueHandle folder;
  if (!OpenQuarantineFolder(logName, folder)) return stored;
  // The copy is as long as the file reads (holes included): one that cannot fit is not
  // begun, and the original stays.
  std::uint64_t freeBytes = 0;
  const std::uint64_t needed = source.Identity().size + trailerLength + kQuarantineCopyReserve;
  if (platform::GetFreeSpaceAt(folder.get(), freeBytes) && needed > freeBytes) {
    trace.LogError("%s: <%s> (%llu bytes) does not fit in the quarantine folder's free space (%llu bytes); left alone",
                   logName, source.RealPath(), static_cast<unsigned long long>(source.Identity().size),
                   static_cast<unsigned long long>(freeBytes));
    platform::SetLastError(ERROR_DISK_FULL);
    return stored;
  }
  const platform::CallerIdentity* caller = platform::ActingCaller();
  if (caller != nullptr && caller->uid != 0 && needed > kMaxCallerQuarantineBytes) {
    trace.LogError("%s: <%s> (%llu bytes) is more than user %u may have quarantined; left alone", logName,
                   source.RealPath(), static_cast<unsigned long long>(source.Identity().size), caller->uid);
    platform::SetLastError(ERROR_DISK_FULL);
    return stored;
  }
  platform::UniqueHandle copy(platform::CreateFileAt(folder.get(), guid));
  if (copy.get() == INVALID_HANDLE_VALUE) {
    trace.LogError("%s: unable to copy file<%s> to <%s>, erroCode=%u", logName, source.RealPath(),
                   QuarantinePathOf(guid), platform::GetLastError());
    return stored;
  }
  EncDecUtils* cipher = stored.encrypted && utils_ != nullptr ? utils_->CreateQuarantineCipher() : nullptr;
  if (stored.encrypted && (cipher == nullptr || cipher->Key() == 0)) {
    // Without a key nothing can be encrypted: the plain form, private all the same.
    trace.LogDebug("%s: Encrypting1 src<%s> dest<%s> failed", logName, source.RealPath(), QuarantinePathOf(guid));
    stored.encrypted = false;
  }
  MD5Context digest;
  MD5Init(&digest);
  bool ok = stored.encrypted ? cipher->EncryptStream(source.File(), copy.get(), &digest)
                             : CopyPieces(source.File(), copy.get(), UINT64_MAX, &digest) &&
                                   (trailer.empty() || WriteBytes(copy.get(), trailer.data(), trailerLength));
  if (!ok) {
    trace.LogError("%s: unable to copy file<%s> to <%s>, erroCode=%u", logName, source.RealPath(),
                   QuarantinePathOf(guid), platform::GetLastError());
  }
  const std::string bytesDigest = DigestText(digest);
  if (ok && !source.Unchanged()) {
    trace.LogError("%s: source <%s> changed while it was copied; left alone", logName, source.RealPath());
    platform::SetLastError(ERROR_FILE_INVALID);
    ok = false;
  }
  if (ok && !expectedMD5.empty() && !platform::EqualsNoCase(bytesDigest, expectedMD5)) {
    trace.LogError("%s: content of <%s> is not the content the scan saw; left alone", logName, source.RealPath());
    platform::SetLastError(ERROR_FILE_INVALID);
    ok = false;
  }
  ok = ok && platform::FlushFileBuffers(copy.get());
  copy.reset();
  if (ok) ok = platform::FlushFolder(folder.get()) != FALSE;
  if (!ok) {
    const DWORD error = platform::GetLastError();
    if (!platform::DeleteFileAt(folder.get(), guid, nullptr)) {
      trace.LogError("%s: Failed in deleting temp dest file<%s>", logName, QuarantinePathOf(guid));
    }
    platform::SetLastError(error);
    return stored;
  }
  stored.made = true;
  stored.name = guid;
  stored.contentMD5 = bytesDigest;
  return stored;
}

int FileFix::RemoveOriginal(FixTarget& target, const char* asNamed, bool hidden) {
  static constexpr const char* kName = "FileFix::MoveFileToQuarantine";
  ScopeTrace trace(kName);
  const std::string path = target.RealPath();
  // Only the entry that still is the object copied goes.
  if (DeleteUnlocking(target)) return kQuarantineDone;
  const DWORD error = platform::GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return kQuarantineDone;
  if (error == ERROR_FILE_INVALID) {
    trace.LogError("%s: <%s> was replaced after it was copied; the new file stays, the copy can be restored", kName,
                   path);
    platform::SetLastError(error);
    return kQuarantineLeftAlone;
  }
  SendEvent(kEventFileDeleteFailed, path.c_str(), static_cast<int>(error));
  trace.LogMessage("%s: Adding file %s for cleaner reboot\n", kName, path);
  if (ScheduleNextBootDelete(utils_, path, {.hidden = hidden})) {
    scheduledPath_ = asNamed;  // as the trace asks about it
    return kQuarantinePendingReboot;
  }
  // Quarantined and recorded, but nothing will remove it: not done.
  trace.LogError("%s: file <%s> stays in place; no next-boot delete list is open\n", kName, path);
  return kQuarantineLeftAlone;
}

int FileFix::MoveFileToQuarantine(const char* path, const FileFixSubject& subject) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  if (path == nullptr || *path == '\0') {
    trace.LogError("%s: NULL value of file path\n", kName);
    platform::SetLastError(QDFW_ERROR_BAD_INPUT);
    return kQuarantineLeftAlone;
  }
  if (DuviroDigineUtils::IsSfcProtectedFile(path)) {
    trace.LogMessage("%s: file=<%s> is protected by the operating system; leave it alone", kName, path);
    SendEvent(kEventLeftAlone, path, 0);
    return kQuarantineLeftAlone;
  }
  if (IsStreamPath(path)) return MoveStreamToQuarantine(path, subject);
  if (subject.hidden) {
    trace.LogMessage("%s: File <%s> is hidden", kName, path);
    if (!HasRootkitEngine()) {
      // Only the rootkit engine reaches a hidden file, and none is bound: nothing was
      // quarantined, so this is no success.
      trace.LogWarning("%s: Rootkit engine not initialized", kName);
      return kQuarantineLeftAlone;
    }
  }
  RunBeforeFixHook(path);
  const ScannedFile* scanned = ExpectationFor(path);
  FixTarget target;
  switch (target.Open(kName, path, scanned)) {
    case FixTarget::Status::Ready:
      // Whatever the ordinary file system reaches goes through its handles, hidden or not.
      break;
    case FixTarget::Status::Missing:
      if (subject.hidden) return MoveHiddenFileToQuarantine(path, subject);
      // Gone before the clean: nothing was quarantined, which is no success when the scan
      // saw it there.
      if (AlreadyQuarantined(path)) return kQuarantineDone;
      if (scanned != nullptr && (scanned->Known() || !subject.md5.empty())) {
        trace.LogError("%s: file <%s> the scan found is gone; nothing quarantined", kName, path);
        platform::SetLastError(ERROR_FILE_NOT_FOUND);
        return kQuarantineLeftAlone;
      }
      return kQuarantineDone;
    default:
      trace.LogError("%s: Unable to quarantine file %s due to resource access failure\n", kName, path);
      return kQuarantineLeftAlone;
  }
  const FileBackup stored = StoreCopy(kName, target, subject.encrypt, kTrailer, subject.md5);
  const QuarantinedCopy copy{.name = stored.name,
                             .encrypted = stored.encrypted,
                             .contentMD5 = stored.contentMD5,
                             .ownership = &target.Ownership()};
  if (!stored.made) {
    trace.LogError("%s: Unable to quarantine file %s due to resource access failure\n", kName, path);
    return kQuarantineLeftAlone;
  }
  if (!TrackFileFix(target.RealPath().c_str(), subject, kActionMoved, copy) || !CommitFix(lastFix_)) {
    trace.LogError("%s: Failed to quarantine file due track fix failure\n", kName);
    DeleteIfPresent(QuarantinePathOf(copy.name));
    return kQuarantineTrackFailed;
  }
  moved_.insert(platform::ToUpperAscii(path));
  moved_.insert(platform::ToUpperAscii(target.RealPath()));
  // Its streams go with it, each a fix of its own after the file's.
  if (!BackupStreamsOf(kName, {.folder = target.Folder(),
                               .name = target.Name(),
                               .path = target.RealPath(),
                               .expected = &target.Identity()})) {
    trace.LogError("%s: streams of <%s> could not be quarantined; the file stays", kName, target.RealPath());
    return kQuarantineLeftAlone;
  }
  return RemoveOriginal(target, path, subject.hidden);
}

FileBackup FileFix::BackupQuarantineFile(const char* source, std::span<const BYTE> trailer, bool encrypt) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  FileBackup backup{.encrypted = encrypt};
  if (source == nullptr || *source == '\0' || IsStreamPath(source)) {
    trace.LogError("%s: no file to back up <%s>", kName, source != nullptr ? source : "");
    return backup;
  }
  RunBeforeFixHook(source);
  FixTarget target;
  if (target.Open(kName, source, ExpectationFor(source)) != FixTarget::Status::Ready) {
    trace.LogError("%s: unable to copy file<%s>, erroCode=%u", kName, source, platform::GetLastError());
    return backup;
  }
  // The scan's MD5, where it recorded one, is checked by the callers that know it.
  backup = StoreCopy(kName, target, encrypt, trailer, {});
  if (backup.made) backup.ownership = target.Ownership();
  return backup;
}

std::string FileFix::BackupQuarantineBuffer(const BYTE* buffer, DWORD length) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  std::string guid;
  EncDecUtils* cipher = utils_ != nullptr ? utils_->CreateQuarantineCipher() : nullptr;
  if (!WriteEncryptedBuffer(kName, cipher, buffer, length, &guid)) {
    trace.LogDebug("%s: Encrypting1 buf<%x,%d> dest<%s> failed", kName, buffer, length, QuarantinePathOf(guid));
    return {};
  }
  return guid;
}

int FileFix::MoveBufferToQuarantine(const BYTE* buffer, DWORD length, const char* name, const FileFixSubject& subject) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  std::string guid;
  bool written = false;
  if (subject.encrypt) {
    EncDecUtils* cipher = utils_ != nullptr ? utils_->CreateQuarantineCipher() : nullptr;
    written = WriteEncryptedBuffer(kName, cipher, buffer, length, &guid);
    if (!written) trace.LogWarning("%s: Encrypting2 buffer dest<%s> failed", kName, QuarantinePathOf(guid));
  }
  // A buffer is never kept in the plain form; nothing written is nothing quarantined.
  if (!written) return kQuarantineLeftAlone;
  if (!TrackFileFix(name, subject, kActionMoved,
                    {.name = guid, .encrypted = true, .contentMD5 = ContentMD5(buffer, length)}) ||
      !CommitFix(lastFix_)) {
    trace.LogError("%s: Failed to quarantine file due track fix failure\n", kName);
    DeleteIfPresent(QuarantinePathOf(guid));
    return kQuarantineTrackFailed;
  }
  return kQuarantineDone;
}

int FileFix::CopyFileToQuarantine(const char* path) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  if (CleanerOptions::GetQuarantineFolder().empty() || path == nullptr) {
    trace.LogError("%s: Failed to create new guid or log quarantine info\n", kName);
    return 0;
  }
  if (!ReportCleanerProgress(trace_kinds::kFile.kind, path)) {
    trace.LogDebug("%s: cleaning aborted", kName);
    return 3;
  }
  RunBeforeFixHook(path);
  FixTarget target;
  FileBackup stored;
  if (target.Open(kName, path, ExpectationFor(path)) == FixTarget::Status::Ready) {
    stored = StoreCopy(kName, target, false, {}, {});
  }
  if (!stored.made) {
    trace.LogError("%s: Failed to quarantine file\n", kName);
    return 0;
  }
  if (!TrackFileFix(target.RealPath().c_str(), {.kind = trace_kinds::kFile.kind}, kActionBackup,
                    {.name = stored.name, .contentMD5 = stored.contentMD5, .ownership = &target.Ownership()}) ||
      !CommitFix(lastFix_)) {
    DeleteIfPresent(QuarantinePathOf(stored.name));
    return 0;
  }
  return 1;
}

int FileFix::DelFile(const char* path, int walkMode, const FileFixSubject& detected) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  if (path == nullptr || *path == '\0') {
    trace.LogError("%s: NULL or empty filePath", kName);
    platform::SetLastError(QDFW_ERROR_BAD_INPUT);
    return kDeleteFailed;
  }
  if (IsStreamPath(path)) return DelStream(path, walkMode, detected);
  RunBeforeFixHook(path);
  FixTarget target;
  switch (target.Open(kName, path, ExpectationFor(path))) {
    case FixTarget::Status::Ready: break;
    case FixTarget::Status::Missing:
      // What only the rootkit engine sees is reached through it.
      if (HasRootkitEngine() && REExists(path)) {
        return DelHiddenFile(path, walkMode, detected);
      }
      return kDeleteDone;
    default: trace.LogError("%s: Unable to copy file <%s> to quarantine", kName, path); return kDeleteFailed;
  }
  return DelFileAt(target, walkMode, detected);
}

int FileFix::DelFileAt(FixTarget& target, int walkMode, const FileFixSubject& detected) {
  static constexpr const char* kName = "FileFix::DelFile";
  ScopeTrace trace(kName);
  const std::string path = target.RealPath();
  if (DuviroDigineUtils::IsSfcProtectedFile(path.c_str())) {
    trace.LogMessage("%s: file=<%s> is protected by the operating system; leave it alone", kName, path);
    SendEvent(kEventLeftAlone, path.c_str(), 0);
    return kDeleteFailed;
  }
  if (walkMode != kWalkDeleteOnly) {
    const FileBackup stored = StoreCopy(kName, target, true, kTrailer, detected.md5);
    if (!stored.made) {
      trace.LogError("%s: Unable to copy file <%s> to quarantine", kName, path);
      return kDeleteFailed;
    }
    if (!TrackFileFix(path.c_str(),
                      {.kind = trace_kinds::kFile.kind,
                       .crc8Low = detected.crc8Low,
                       .crc8High = detected.crc8High,
                       .md5 = detected.md5,
                       .detectionType = detected.detectionType},
                      kActionMoved,
                      {.name = stored.name,
                       .encrypted = stored.encrypted,
                       .contentMD5 = stored.contentMD5,
                       .ownership = &target.Ownership()}) ||
        !CommitFix(lastFix_)) {
      trace.LogError("%s: Failed to quarantine file <%s> due to track fix failure", kName, path);
      DeleteIfPresent(QuarantinePathOf(stored.name));
      return kDeleteFailed;
    }
    // The file's streams, before the file (and they with it) can go.
    if (!BackupStreamsOf(
            kName, {.folder = target.Folder(), .name = target.Name(), .path = path, .expected = &target.Identity()})) {
      trace.LogError("%s: Unable to copy file <%s> to quarantine", kName, path);
      return kDeleteFailed;
    }
  }
  if (walkMode == kWalkBackupOnly) return kDeleteDone;
  if (DeleteUnlocking(target)) return kDeleteDone;
  const DWORD error = platform::GetLastError();
  if (error == ERROR_FILE_NOT_FOUND) return kDeleteDone;
  if (error == ERROR_FILE_INVALID) {
    trace.LogError("%s: <%s> was replaced meanwhile; the new file stays", kName, path);
    return kDeleteFailed;
  }
  SendEvent(kEventFileDeleteFailed, path.c_str(), static_cast<int>(error));
  trace.LogError("%s: Failed to delete file <%s>; error <%d>", kName, path, error);
  trace.LogMessage("%s: Adding file <%s> to reboot cleaner", kName, path);
  return ScheduleNextBootDelete(utils_, path, {}) ? kDeleteAtReboot : kDeleteFailed;
}

bool FileFix::QuarantineFolder(HANDLE parent, const std::string& parentPath, const std::string& name, int depth,
                               bool* cancelled) {
  static constexpr const char* kName = "FileFix::DelFolder";
  ScopeTrace trace(kName);
  const std::string folder = JoinPath(parentPath, name);
  if (depth > kMaxQuarantineFolderDepth) {
    trace.LogError("%s: folder <%s> lies too deep; left alone", kName, folder);
    return false;
  }
  platform::UniqueHandle handle(platform::OpenFolderAt(parent, name));
  if (handle.get() == INVALID_HANDLE_VALUE) {
    trace.LogError("%s: cannot open folder <%s> without following a link; error <%d>", kName, folder,
                   platform::GetLastError());
    return false;
  }
  platform::FileIdentity identity;
  platform::FileOwnership ownership;
  if (!platform::GetFileIdentity(handle.get(), identity) || !platform::GetFileOwnership(handle.get(), ownership)) {
    trace.LogError("%s: cannot read folder <%s>; error <%d>", kName, folder, platform::GetLastError());
    return false;
  }
  // Everything of the folder is backed up before anything decides to remove the folder
  // as a whole: a folder listed for the next boot loses whatever it still holds.
  bool allSafe = true;
  std::vector<platform::FolderEntry> entries;
  if (!platform::ListFolderAt(handle.get(), entries)) allSafe = false;
  SortAsListed(entries);
  for (const platform::FolderEntry& entry : entries) {
    if (*cancelled) break;
    if (entry.kind == platform::EntryKind::Folder) {
      if (!QuarantineFolder(handle.get(), folder, entry.name, depth + 1, cancelled)) allSafe = false;
    } else if (entry.kind == platform::EntryKind::File) {
      FixTarget target;
      RunBeforeFixHook(JoinPath(folder, entry.name).c_str());
      const FixTarget::Status status = target.OpenAt(kName, handle.get(), folder, entry.name);
      if (status == FixTarget::Status::Missing) continue;
      if (status != FixTarget::Status::Ready || DelFileAt(target, walkMode_, {}) == kDeleteFailed) {
        allSafe = false;
      }
    } else {
      // Never entered nor copied: what a link points to is not this folder's.
      trace.LogWarning("%s: <%s> is a link or a special file; left alone", kName, JoinPath(folder, entry.name));
      allSafe = false;
    }
  }
  // The folder's own streams, after its entries, before the folder itself.
  if (!*cancelled && walkMode_ != kWalkDeleteOnly &&
      !BackupStreamsOf(kName, {.folder = handle.get(), .name = std::string(), .path = folder, .folderStreams = true})) {
    allSafe = false;
  }
  handle.reset();
  if (*cancelled) return false;
  if (!ReportCleanerProgress(trace_kinds::kFolder.kind, folder.c_str())) {
    trace.LogDebug("%s: cleaning aborted", kName);
    *cancelled = true;
    return false;
  }
  bool gone = true;
  if (walkMode_ != kWalkBackupOnly && !platform::RemoveFolderAt(parent, name, &identity)) {
    const DWORD error = platform::GetLastError();
    gone = false;
    if (allSafe && error != ERROR_FILE_INVALID) {
      SendEvent(kEventFolderDeleteFailed, folder.c_str(), static_cast<int>(error));
      trace.LogError("%s: Failed to delete folder <%s>; error <%d>", kName, folder, error);
      trace.LogMessage("%s: Adding folder <%s> to reboot cleaner", kName, folder);
      gone = ScheduleNextBootDelete(utils_, folder, {.isFolder = true});
    }
  }
  if (walkMode_ != kWalkDeleteOnly) {
    if (!TrackFileFix(folder.c_str(), {.kind = trace_kinds::kFolder.kind}, kActionMoved, {.ownership = &ownership}) ||
        !CommitFix(lastFix_)) {
      trace.LogWarning("%s: TrackFileFix failed for folder <%s>", kName, folder);
      return false;
    }
  }
  return allSafe && gone;
}

namespace {

// The folder that holds path opened with no link followed, and the entry's real name.
struct OpenedParent {
  platform::UniqueHandle handle;
  std::string path;
  std::string name;
  // False with the last error; ERROR_FILE_NOT_FOUND when the entry or a folder is missing.
  bool Open(const std::string& full) {
    std::string folder;
    std::string leaf;
    if (!SplitLeaf(full, folder, leaf)) {
      platform::SetLastError(ERROR_INVALID_NAME);
      return false;
    }
    handle.reset(platform::OpenFolderNoFollow(folder, platform::NameMatch::AsScanned, false, &path));
    if (handle.get() == INVALID_HANDLE_VALUE) return false;
    return platform::ResolveNameAt(handle.get(), leaf, platform::NameMatch::AsScanned, name) != FALSE;
  }
};

bool IsMissingError(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

}  // namespace

int FileFix::DelFolder(const char* path, int walkMode) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  walkMode_ = walkMode;
  if (path == nullptr || *path == '\0') {
    trace.LogError("%s: NULL or empty folderPath", kName);
    platform::SetLastError(QDFW_ERROR_BAD_INPUT);
    return kDeleteFailed;
  }
  RunBeforeFixHook(path);
  OpenedParent parent;
  if (!parent.Open(path)) {
    if (IsMissingError(platform::GetLastError())) {
      // What only the rootkit engine sees is walked and deleted through it.
      if (HasRootkitEngine() && REExists(path)) return DelHiddenFolder(path, walkMode);
      return kDeleteDone;
    }
    trace.LogError("%s: cannot open folder <%s> without following a link; error <%d>", kName, path,
                   platform::GetLastError());
    return kDeleteFailed;
  }
  bool cancelled = false;
  if (!QuarantineFolder(parent.handle.get(), parent.path, parent.name, 0, &cancelled)) return kDeleteFailed;
  platform::EntryKind kind = platform::EntryKind::None;
  platform::FileIdentity left;
  return platform::GetEntryAt(parent.handle.get(), parent.name, kind, left) ? kDeleteAtReboot : kDeleteDone;
}

int FileFix::MoveFolderToQuarantine(const char* path, const FolderMove& move) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  if (path == nullptr || *path == '\0') {
    trace.LogError("%s: NULL value of folder path\n", kName);
    platform::SetLastError(QDFW_ERROR_BAD_INPUT);
    return kQuarantineLeftAlone;
  }
  if (move.hidden) {
    trace.LogMessage("%s: Folder <%s> is hidden", kName, path);
    if (!HasRootkitEngine()) {
      trace.LogWarning("%s: Rootkit engine not initialized", kName);
      return kQuarantineLeftAlone;
    }
  }
  RunBeforeFixHook(path);
  OpenedParent parent;
  if (!parent.Open(path)) {
    if (IsMissingError(platform::GetLastError())) {
      // Hidden from the file system: only the rootkit engine's walk reaches it.
      if (move.hidden && REExists(path)) return MoveHiddenFolderToQuarantine(path);
      return kQuarantineDone;
    }
    trace.LogError("%s: cannot open folder <%s> without following a link; error <%d>", kName, path,
                   platform::GetLastError());
    return kQuarantineLeftAlone;
  }
  walkMode_ = kWalkBackupAndDelete;
  const std::string folderPath = JoinPath(parent.path, parent.name);
  // The folder the scan saw, in the folder that held it; its content may have changed.
  if (const ScannedFile* scanned = ExpectationFor(path); scanned != nullptr && scanned->object.known) {
    platform::EntryKind kind = platform::EntryKind::None;
    platform::FileIdentity now;
    platform::FileIdentity holder;
    if (!platform::GetEntryAt(parent.handle.get(), parent.name, kind, now) ||
        !platform::SameObject(now, scanned->object) || !platform::GetFileIdentity(parent.handle.get(), holder) ||
        !platform::SameObject(holder, scanned->folder)) {
      trace.LogError("%s: <%s> is not the folder the scan saw; left alone", kName, folderPath);
      platform::SetLastError(ERROR_FILE_INVALID);
      return kQuarantineLeftAlone;
    }
  }
  if (!move.moveContents) {
    // Only the folder's own files; the folder stays and no folder fix is recorded.
    platform::UniqueHandle folder(platform::OpenFolderAt(parent.handle.get(), parent.name));
    if (folder.get() == INVALID_HANDLE_VALUE) {
      trace.LogError("%s: cannot open folder <%s> without following a link; error <%d>", kName, folderPath,
                     platform::GetLastError());
      return kQuarantineLeftAlone;
    }
    bool allSafe = true;
    std::vector<platform::FolderEntry> entries;
    if (!platform::ListFolderAt(folder.get(), entries)) allSafe = false;
    SortAsListed(entries);
    for (const platform::FolderEntry& entry : entries) {
      if (entry.kind != platform::EntryKind::File) continue;
      FixTarget target;
      const FixTarget::Status status = target.OpenAt(kName, folder.get(), folderPath, entry.name);
      if (status == FixTarget::Status::Missing) continue;
      if (status != FixTarget::Status::Ready || DelFileAt(target, walkMode_, {}) == kDeleteFailed) {
        allSafe = false;
      }
    }
    return allSafe ? kQuarantineDone : kQuarantineLeftAlone;
  }
  bool cancelled = false;
  const bool done = QuarantineFolder(parent.handle.get(), parent.path, parent.name, 0, &cancelled);
  if (cancelled || !done) {
    trace.LogWarning("%s: folder <%s> was not quarantined whole", kName, folderPath);
    return kQuarantineLeftAlone;
  }
  platform::EntryKind kind = platform::EntryKind::None;
  platform::FileIdentity left;
  return platform::GetEntryAt(parent.handle.get(), parent.name, kind, left) ? kQuarantinePendingReboot
                                                                            : kQuarantineDone;
}

bool FileFix::TrackFileFix(const char* path, const FileFixSubject& subject, std::uint32_t actionType,
                           const QuarantinedCopy& copy) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  lastFix_ = XmlNode();
  if (!recording_) return false;
  XmlDocument* document = parser_ != nullptr ? parser_->Document() : nullptr;
  if (parser_ == nullptr || document == nullptr || !parent_) {
    trace.LogError("%s: pCXP=%X or pXMLDom=%X or peParent=%X are NULL\n", kName, parser_, document, parent_ ? 1 : 0);
    return false;
  }
  if (NeedsQuarantineName(subject.kind) && copy.name.empty()) {
    trace.LogError("%s: Quarantine name is empty!!", kName);
    return false;
  }
  const bool withQuarantine = !copy.name.empty();
  const auto [fix, original, quarantined] = TrackFix(document, {.traceType = subject.kind,
                                                                .actionType = actionType,
                                                                .transient = subject.transient,
                                                                .withQuarantine = withQuarantine});
  if (!fix) {
    trace.LogError("%s: TrackFix failed", kName);
    return false;
  }
  const std::string text = path != nullptr ? path : "";
  bool ok = CustomXMLParser::AddAttribute(document, fix, "dispValue", text) &&
            CustomXMLParser::AddAttribute(document, original, "path", text);
  if (ok && subject.folderStream) ok = CustomXMLParser::AddAttribute(document, original, "isFolderADS", "true");
  if (ok && subject.fileInfector) ok = CustomXMLParser::AddAttribute(document, original, "isFileInfector", "true");
  if (ok && subject.hidden) ok = CustomXMLParser::AddAttribute(document, original, "hidden", "true");
  ok = ok && AddDetectionAttributes(document, original, subject) &&
       AddOwnershipAttributes(document, original, copy.ownership);
  if (withQuarantine)
    ok = ok && AddQuarantineAttributes(document, quarantined, copy.name, copy.encrypted, copy.contentMD5);
  if (!ok) {
    trace.LogError("%s: Unable to add attribute", kName);
    fix.parent().remove_child(fix);
    return false;
  }
  lastFix_ = fix;
  return true;
}

bool FileFix::TrackArchiveFix(const ArchiveMember& member, const FileFixSubject& subject, std::uint32_t actionType,
                              const QuarantinedCopy& copy) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  lastFix_ = XmlNode();
  if (!recording_) return false;
  XmlDocument* document = parser_ != nullptr ? parser_->Document() : nullptr;
  if (parser_ == nullptr || document == nullptr || !parent_) {
    trace.LogError("%s: pCXP=%X or pXMLDom=%X or peParent=%X are NULL\n", kName, parser_, document, parent_ ? 1 : 0);
    return false;
  }
  if (copy.name.empty()) {
    trace.LogError("%s: Quarantine name is empty!!", kName);
    return false;
  }
  const auto [fix, original, quarantined] =
      TrackFix(document, {.traceType = trace_kinds::kArchiveFile.kind, .actionType = actionType, .transient = true});
  if (!fix) {
    trace.LogError("%s: TrackFix failed", kName);
    return false;
  }
  const std::string archive = member.archivePath != nullptr ? member.archivePath : "";
  const std::string memberPath = member.memberPath != nullptr ? member.memberPath : "";
  std::string fullArchive;
  if (!FileUtils::GetFullPath(archive.c_str(), fullArchive, kNameFormFull) || fullArchive.empty()) {
    fullArchive = archive;
  }
  bool ok = CustomXMLParser::AddAttribute(document, fix, "dispValue", fullArchive + "|" + memberPath) &&
            CustomXMLParser::AddAttribute(document, original, "arcPath", archive) &&
            CustomXMLParser::AddNumericAttribute(document, original, "arcType", member.archiveType, false) &&
            CustomXMLParser::AddAttribute(document, original, "arcMember", memberPath);
  if (ok && subject.fileInfector) ok = CustomXMLParser::AddAttribute(document, original, "isFileInfector", "true");
  ok = ok && AddDetectionAttributes(document, original, subject);
  ok = ok && AddQuarantineAttributes(document, quarantined, copy.name, copy.encrypted, copy.contentMD5);
  if (!ok) {
    trace.LogError("%s: Unable to add attribute", kName);
    fix.parent().remove_child(fix);
    return false;
  }
  lastFix_ = fix;
  return true;
}

bool FileFix::ReportCleanerProgress(std::uint32_t kind, const char* path) {
  if (!progress_ || threat_ == nullptr || options_ == nullptr || path == nullptr) return true;
  return options_->ReportCleanerProgress(threat_->threatId, threat_->name, kind, path);
}

void FileFix::NoteCreatedFolders(std::string path, std::size_t levels) {
  for (; levels > 0; --levels) {
    createdFolders_.insert(path);
    std::string parent;
    std::string leaf;
    if (!SplitLeaf(path, parent, leaf)) break;
    path = parent;
  }
}

bool FileFix::RestoreFolder(const char* kName, const std::string& path, const platform::FileOwnership* ownership) {
  ScopeTrace trace(kName);
  std::size_t created = 0;
  // For a caller, only a folder that is there already: making folders is the service's.
  const bool create = platform::ActingCaller() == nullptr;
  platform::UniqueHandle folder(platform::OpenFolderNoFollow(path, platform::NameMatch::Exact, create, nullptr,
                                                             &created));
  if (folder.get() == INVALID_HANDLE_VALUE) {
    trace.LogError("%s: failed to create folder<%s>; error <%d>", kName, path, platform::GetLastError());
    platform::SetLastError(kErrorFolderCreate);
    return false;
  }
  NoteCreatedFolders(path, created);
  // A folder this restore made (here, or for a file restored into it first) is given back
  // to whom it belonged; one that was there stays as it is.
  if (ownership != nullptr && ownership->known && createdFolders_.count(path) != 0 &&
      !platform::SetFileOwnership(folder.get(), *ownership)) {
    trace.LogWarning("%s: folder <%s> could not be given its owner and mode back; error <%d>", kName, path,
                     platform::GetLastError());
  }
  return true;
}

bool FileFix::RestoreFile(DuviroDigineUtils* utils, const RecordedFileFix& fix, const char* restorePath) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  const std::uint32_t traceType = fix.traceType;
  const std::uint32_t actionType = fix.actionType;
  const bool encrypted = fix.flags.encrypted;
  const bool folderStream = fix.flags.folderStream;
  const char* quarantinePath = fix.quarantinePath.c_str();
  const std::string& expectedMD5 = fix.recorded.contentMD5;
  const platform::FileOwnership* ownership = &fix.recorded.ownership;
  if (utils == nullptr) {
    platform::SetLastError(QDFW_ERROR_BAD_INPUT);
    trace.LogError("%s: pCU is NULL", kName);
    return false;
  }
  if (NeedsQuarantineName(traceType) && (quarantinePath == nullptr || *quarantinePath == '\0')) {
    platform::SetLastError(QDFW_ERROR_BAD_INPUT);
    trace.LogError("%s: Quarantine file path not set, quarFilePath=%X", kName, quarantinePath);
    return false;
  }
  if (restorePath == nullptr || *restorePath == '\0') {
    platform::SetLastError(QDFW_ERROR_BAD_INPUT);
    trace.LogError("%s: Original file path not set, origFilePath=%X", kName, restorePath);
    return false;
  }
  trace.LogMessage("%s: traceType=%d origPath=%s qPath=%s encF=%s folADSF=%s", kName, traceType, restorePath,
                   quarantinePath != nullptr ? quarantinePath : "", TrueFalse(encrypted), TrueFalse(folderStream));
  // A folder stream's name follows its colon: one with a backslash there names no stream.
  if (folderStream && traceType != trace_kinds::kFolder.kind) {
    const std::string_view target(restorePath);
    const std::size_t colon = target.find_last_of(':');
    if (colon != std::string_view::npos && colon + 1 < target.size() && target[colon + 1] == '\\') {
      platform::SetLastError(kErrorFolderCreate);
      trace.LogError("%s: Bad folder ADS path<%s>", kName, restorePath);
      return false;
    }
  }
  if (!IsRecordablePath(restorePath, traceType != trace_kinds::kFolder.kind)) {
    platform::SetLastError(QDFW_ERROR_BAD_INPUT);
    trace.LogError("%s: origFilePath<%s> is invalid", kName, restorePath);
    return false;
  }
  RunBeforeFixHook(restorePath);
  if (traceType == trace_kinds::kFolder.kind) return RestoreFolder(kName, restorePath, ownership);
  if (!NeedsQuarantineName(traceType)) {
    platform::SetLastError(QDFW_ERROR_NULL_OBJECT);
    trace.LogError("%s: Invalid trace type=%d", kName, traceType);
    return false;
  }
  if (actionType != kActionMoved && actionType != kActionBackup) {
    platform::SetLastError(QDFW_ERROR_BAD_INPUT);
    trace.LogError("%s: Bad filefix enum<%d>", kName, actionType);
    return false;
  }
  const std::string target = restorePath;
  if (!IsContentDigest(expectedMD5)) {
    platform::SetLastError(QDFW_ERROR_BAD_INPUT);
    trace.LogError("%s: no content digest for <%s>; refused", kName, target);
    return false;
  }
  if (folderStream || IsStreamPath(restorePath)) {
    if (!RestoreStream(kName, utils, fix, target)) return false;
    ForgetQuarantinedData(quarantinePath);
    return true;
  }
  std::string parentPath;
  std::string leaf;
  SplitLeaf(target, parentPath, leaf);
  // For a caller, only its own file, into a folder that is there and where it may make it.
  const platform::CallerIdentity* caller = platform::ActingCaller();
  if (caller != nullptr && (ownership == nullptr || !ownership->known || ownership->owner != caller->uid)) {
    trace.LogError("%s: <%s> was not the caller's file; not restored", kName, target);
    platform::SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  // Only inside the recorded folder, named exactly as recorded, never through a link.
  std::size_t created = 0;
  platform::UniqueHandle folder(platform::OpenFolderNoFollow(parentPath, platform::NameMatch::Exact, caller == nullptr,
                                                             nullptr, &created));
  if (folder.get() == INVALID_HANDLE_VALUE) {
    trace.LogError("%s: failed to create folder<%s>; error <%d>", kName, parentPath, platform::GetLastError());
    platform::SetLastError(kErrorFolderCreate);
    return false;
  }
  if (!platform::CallerMayCreateIn(folder.get())) {
    trace.LogError("%s: the caller may not make <%s>; not restored", kName, target);
    folder.reset();
    platform::SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  NoteCreatedFolders(parentPath, created);
  const bool ok = RestoreInto(kName, {.folder = folder.get(), .leaf = leaf, .target = target}, utils, fix);
  folder.reset();
  if (!ok) return false;
  int fileType = kFileTypeOther;
  if (FileUtils::GetFileType(target.c_str(), fileType) && fileType == kFileTypeDll) {
    utils->RegUnRegCOM(target.c_str(), true);
  }
  ForgetQuarantinedData(quarantinePath);
  return true;
}

void FileFix::ForgetQuarantinedData(const char* quarantinePath) {
  if (restoredData_ != nullptr) {
    restoredData_->push_back(quarantinePath);
  } else if (!DeleteIfPresent(quarantinePath)) {
    ScopeTrace("FileFix::RestoreFile")
        .LogWarning("%s: Failed in deleting quarantined file=%s, errorCode=%ld", "FileFix::RestoreFile", quarantinePath,
                    platform::GetLastError());
  }
}

}  // namespace quarantine
