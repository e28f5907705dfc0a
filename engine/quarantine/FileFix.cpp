#include "engine/quarantine/FileFix.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/cleaner/CleanerOptions.h"
#include "engine/cleaner/EncDecUtils.h"
#include "engine/common/CommonTrace.h"
#include "engine/common/DuviroDigineUtils.h"
#include "engine/common/FileUtils.h"
#include "engine/common/ScopeTrace.h"
#include "engine/common/StringManipUtils.h"
#include "engine/quarantine/QuarantineFiles.h"
#include "engine/quarantine/QuarantineRecord.h"
#include "engine/scanners/ThreatData.h"
#include "engine/threat/ArchiveFileTrace.h"
#include "platform/errors.h"
#include "platform/find.h"
#include "platform/text.h"

namespace quarantine {

namespace {

constexpr DWORD kErrorUnexpectedNull = 16004;
constexpr DWORD kErrorBadArgument = 16007;
constexpr DWORD kErrorFolderCreate = 16015;

constexpr int kEventFileDeleteFailed = 34;
constexpr int kEventFolderDeleteFailed = 35;
constexpr int kEventLeftAlone = 41;

// Folder trees deeper than this are not walked further (and so not removed).
constexpr int kMaxFolderDepth = 64;

const char* TrueFalse(bool value) { return value ? "true" : "false"; }

void SendEvent(int action, const char* item, int code) { CommonTrace::GetInstance().SendEngineEvent(action, item, code); }

std::string QuarantinePathOf(const std::string& name) {
  return CleanerOptions::GetQuarantineFolder() + "\\" + name;
}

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
bool AddDetectionAttributes(XmlDocument* document, XmlNode original, DWORD crc8Low, DWORD crc8High,
                            const std::string& md5, DWORD detectionType) {
  if ((crc8Low != 0 || crc8High != 0) &&
      !CustomXMLParser::AddAttribute(document, original, "crc8", Crc8Text(crc8Low, crc8High))) {
    return false;
  }
  if (!md5.empty() && !CustomXMLParser::AddAttribute(document, original, "md5", md5)) return false;
  return detectionType == 0 ||
         CustomXMLParser::AddNumericAttribute(document, original, "detectionType", detectionType, false);
}

// Where the quarantine holds the object, and the fingerprint of the quarantined bytes so
// that a restore can tell a damaged copy.
bool AddQuarantineAttributes(XmlDocument* document, XmlNode quarantined, const std::string& quarantineName,
                             bool encrypted, const std::string& contentMD5) {
  return CustomXMLParser::AddAttribute(document, quarantined, "quarantineName", quarantineName) &&
         CustomXMLParser::AddAttribute(document, quarantined, "isEncrypted", TrueFalse(encrypted)) &&
         (contentMD5.empty() || CustomXMLParser::AddAttribute(document, quarantined, "contentMD5", contentMD5));
}

// A plain quarantine copy ends with the trailer; anything else is not one.
bool HasTrailer(const std::string& path) {
  std::uint64_t size = 0;
  if (!platform::GetFileSize(path, size) || size < sizeof kTrailer) return false;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(platform::OpenFile(path, "rb"), &std::fclose);
  if (!file || std::fseek(file.get(), -static_cast<long>(sizeof kTrailer), SEEK_END) != 0) return false;
  unsigned char tail[sizeof kTrailer];
  if (std::fread(tail, 1, sizeof tail, file.get()) != sizeof tail) return false;
  return std::memcmp(tail, kTrailer, sizeof tail) == 0;
}

std::string NewGuid() {
  std::string guid;
  StringManipUtils::createNewGuid(guid);
  return guid;
}

}  // namespace

void FileFix::SetDefaults() {
  CleanerFix::SetDefaults();
  shortcutTarget = nullptr;
  currentTraceIsFileInfector = false;
  lastFix_ = XmlNode();
  remediationFix_ = XmlNode();
  restoredData_ = nullptr;
}

bool FileFix::CommitFix(XmlNode fix) {
  if (record_ != nullptr && record_->CommitRecord()) return true;
  if (fix) fix.parent().remove_child(fix);
  return false;
}

int FileFix::RemoveOriginal(const char* path, bool hidden) {
  static constexpr const char* kName = "FileFix::MoveFileToQuarantine";
  ScopeTrace trace(kName);
  // Read-only would refuse the delete; the attributes are recorded nowhere, so they are
  // cleared only now that the copy is safe.
  platform::SetFileAttributes(path, FILE_ATTRIBUTE_NORMAL);
  if (platform::DeleteFile(path)) return kQuarantineDone;
  const DWORD error = platform::GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return kQuarantineDone;
  SendEvent(kEventFileDeleteFailed, path, static_cast<int>(error));
  trace.LogMessage("%s: Adding file %s for cleaner reboot\n", kName, path);
  if (ScheduleNextBootDelete(utils_, path, false, hidden)) {
    scheduledPath_ = path;
    return kQuarantinePendingReboot;
  }
  // Quarantined and recorded, but nothing will remove it: not done.
  trace.LogError("%s: file <%s> stays in place; no next-boot delete list is open\n", kName, path);
  return kQuarantineLeftAlone;
}

int FileFix::MoveFileToQuarantine(std::uint32_t kind, const char* path, bool encrypt, int /*reserved*/,
                                  bool folderStream, bool fileInfector, bool hidden, bool transient, DWORD crc8Low,
                                  DWORD crc8High, const std::string& md5, DWORD detectionType) {
  static constexpr const char* kName = "FileFix::MoveFileToQuarantine";
  ScopeTrace trace(kName);
  if (path == nullptr || *path == '\0') {
    trace.LogError("%s: NULL value of file path\n", kName);
    platform::SetLastError(kErrorBadArgument);
    return kQuarantineLeftAlone;
  }
  if (DuviroDigineUtils::IsSfcProtectedFile(path)) {
    trace.LogMessage("%s: file=<%s> is protected by the operating system; leave it alone", kName, path);
    SendEvent(kEventLeftAlone, path, 0);
    return kQuarantineLeftAlone;
  }
  bool exists = false;
  const bool writable = FileUtils::IsFileWritable(path, exists);
  if (!exists && !hidden) return kQuarantineDone;
  if (hidden) {
    // Only the rootkit engine reaches a hidden file, and none is bound: nothing was
    // quarantined, so this is no success.
    trace.LogMessage("%s: File <%s> is hidden", kName, path);
    trace.LogWarning("%s: Rootkit engine not initialized", kName);
    return kQuarantineLeftAlone;
  }
  // A locked file can still be read: its copy is made the same way, and its removal is
  // left to the next boot.
  if (!writable) trace.LogMessage("%s: File <%s> is locked", kName, path);

  bool backedUp = false;
  bool encrypted = encrypt;
  std::string name;
  std::string contentMD5;
  BackupQuarantineFile(path, kTrailer, sizeof kTrailer, &backedUp, &encrypted, &name, true, &contentMD5);
  if (!backedUp) {
    trace.LogError("%s: Unable to quarantine file %s due to resource access failure\n", kName, path);
    return kQuarantineLeftAlone;
  }
  if (!TrackFileFix(kind, kActionMoved, encrypted, folderStream, fileInfector, hidden, transient, path, crc8Low,
                    crc8High, md5, name, detectionType, contentMD5) ||
      !CommitFix(lastFix_)) {
    trace.LogError("%s: Failed to quarantine file due track fix failure\n", kName);
    DeleteIfPresent(QuarantinePathOf(name));
    return kQuarantineTrackFailed;
  }
  return RemoveOriginal(path, hidden);
}

void FileFix::BackupQuarantineFile(const char* source, const BYTE* trailer, DWORD trailerLength, bool* succeeded,
                                   bool* encrypt, std::string* name, bool keepSource, std::string* contentMD5) {
  static constexpr const char* kName = "FileFix::BackupQuarantineFile";
  ScopeTrace trace(kName);
  *succeeded = false;
  const std::string guid = NewGuid();
  if (guid.empty()) {
    trace.LogError("%s: failed to create guid", kName);
    return;
  }
  if (CleanerOptions::GetQuarantineFolder().empty()) {
    trace.LogError("%s: quarantine folder not set", kName);
    return;
  }
  const std::string destination = QuarantinePathOf(guid);
  // The fingerprint is taken before and after the copy: a source that changes meanwhile
  // gives a copy no restore could vouch for.
  const std::string before = ContentMD5(source);
  if (*encrypt) {
    EncDecUtils* cipher = utils_ != nullptr ? utils_->CreateQuarantineCipher() : nullptr;
    if (EncryptDecryptQFile(cipher, source, destination.c_str(), true, false) && SyncFile(destination)) {
      *succeeded = true;
    } else {
      trace.LogDebug("%s: Encrypting1 src<%s> dest<%s> failed", kName, source, destination);
      if (FileUtils::CheckFileExists(source)) *encrypt = false;
      DeleteIfPresent(destination);
    }
  }
  if (!*succeeded && !*encrypt) {
    bool ok = platform::CopyFile(source, destination, FALSE) != FALSE;
    if (!ok) {
      trace.LogError("%s: unable to copy file<%s> to <%s>, erroCode=%u", kName, source, destination,
                     platform::GetLastError());
    } else {
      ok = FileUtils::MutateFile(destination.c_str(), trailer, trailerLength, kMutateAppend) && SyncFile(destination);
      if (!ok) trace.LogError("%s: Mutate failed. destFile<%s>", kName, destination);
    }
    if (ok) {
      *succeeded = true;
    } else if (!DeleteIfPresent(destination)) {
      trace.LogError("%s: Failed in deleting temp dest file<%s>", kName, destination);
    }
  }
  if (*succeeded && (before.empty() || ContentMD5(source) != before)) {
    trace.LogError("%s: source <%s> changed or could not be read while it was copied", kName, source);
    DeleteIfPresent(destination);
    *succeeded = false;
  }
  if (!*succeeded) return;
  *name = guid;
  if (contentMD5 != nullptr) *contentMD5 = before;
  if (!keepSource && !platform::DeleteFile(source)) {
    const DWORD error = platform::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      trace.LogError("%s: Failed in deleting src file<%s>, errorCode<%d>", kName, source, error);
    }
  }
}

void FileFix::BackupQuarantineBuffer(const BYTE* buffer, DWORD length, bool* succeeded, std::string* name) {
  static constexpr const char* kName = "FileFix::BackupQuarantineBuffer";
  ScopeTrace trace(kName);
  *succeeded = false;
  const std::string guid = NewGuid();
  if (guid.empty() || CleanerOptions::GetQuarantineFolder().empty()) {
    trace.LogError("%s: failed to create guid", kName);
    return;
  }
  const std::string destination = QuarantinePathOf(guid);
  EncDecUtils* cipher = utils_ != nullptr ? utils_->CreateQuarantineCipher() : nullptr;
  if (EncryptQBuffer(cipher, buffer, length, destination.c_str()) && SyncFile(destination)) {
    *name = guid;
    *succeeded = true;
    return;
  }
  trace.LogDebug("%s: Encrypting1 buf<%x,%d> dest<%s> failed", kName, buffer, length, destination);
  DeleteIfPresent(destination);
}

int FileFix::MoveBufferToQuarantine(const BYTE* buffer, DWORD length, const char* name, bool encrypt,
                                    bool folderStream, bool fileInfector, DWORD crc8Low, DWORD crc8High,
                                    const std::string& md5, DWORD detectionType) {
  static constexpr const char* kName = "FileFix::MoveBufferToQuarantine";
  ScopeTrace trace(kName);
  const std::string guid = NewGuid();
  if (guid.empty() || CleanerOptions::GetQuarantineFolder().empty()) {
    trace.LogError("%s: Failed to create new guid or log quarantine info\n", kName);
    return kQuarantineLeftAlone;
  }
  const std::string destination = QuarantinePathOf(guid);
  bool written = false;
  if (encrypt) {
    EncDecUtils* cipher = utils_ != nullptr ? utils_->CreateQuarantineCipher() : nullptr;
    written = EncryptQBuffer(cipher, buffer, length, destination.c_str()) && SyncFile(destination);
    if (!written) {
      trace.LogWarning("%s: Encrypting2 buffer dest<%s> failed", kName, destination);
      DeleteIfPresent(destination);
    }
  }
  // A buffer is never kept in the plain form; nothing written is nothing quarantined.
  if (!written) return kQuarantineLeftAlone;
  if (!TrackFileFix(kTraceBuffer, kActionMoved, true, folderStream, fileInfector, false, true, name, crc8Low,
                    crc8High, md5, guid, detectionType, ContentMD5(buffer, length)) ||
      !CommitFix(lastFix_)) {
    trace.LogError("%s: Failed to quarantine file due track fix failure\n", kName);
    DeleteIfPresent(destination);
    return kQuarantineTrackFailed;
  }
  return kQuarantineDone;
}

int FileFix::CopyFileToQuarantine(const char* path) {
  static constexpr const char* kName = "FileFix::CopyFileToQuarantine";
  ScopeTrace trace(kName);
  const std::string guid = NewGuid();
  if (guid.empty() || CleanerOptions::GetQuarantineFolder().empty() || path == nullptr) {
    trace.LogError("%s: Failed to create new guid or log quarantine info\n", kName);
    return 0;
  }
  if (!ReportCleanerProgress(kTraceFile, path)) {
    trace.LogDebug("%s: cleaning aborted", kName);
    return 3;
  }
  const std::string destination = QuarantinePathOf(guid);
  if (!platform::CopyFile(path, destination, FALSE) || !SyncFile(destination)) {
    trace.LogError("%s: Failed to quarantine file\n", kName);
    DeleteIfPresent(destination);
    return 0;
  }
  if (!TrackFileFix(kTraceFile, kActionBackup, false, false, false, false, false, path, 0, 0, {}, guid, 0,
                    ContentMD5(destination)) ||
      !CommitFix(lastFix_)) {
    DeleteIfPresent(destination);
    return 0;
  }
  return 1;
}

int FileFix::DelFile(const char* path, int walkMode, DWORD crc8Low, DWORD crc8High, const std::string& md5,
                     DWORD detectionType) {
  static constexpr const char* kName = "FileFix::DelFile";
  ScopeTrace trace(kName);
  if (path == nullptr || *path == '\0') {
    trace.LogError("%s: NULL or empty filePath", kName);
    platform::SetLastError(kErrorBadArgument);
    return kDeleteFailed;
  }
  if (!FileUtils::CheckFileExists(path)) return kDeleteDone;
  if (DuviroDigineUtils::IsSfcProtectedFile(path)) {
    trace.LogMessage("%s: file=<%s> is protected by the operating system; leave it alone", kName, path);
    SendEvent(kEventLeftAlone, path, 0);
    return kDeleteFailed;
  }
  if (walkMode != kWalkDeleteOnly) {
    bool backedUp = false;
    bool encrypted = true;
    std::string name;
    std::string contentMD5;
    BackupQuarantineFile(path, kTrailer, sizeof kTrailer, &backedUp, &encrypted, &name, true, &contentMD5);
    if (!backedUp) {
      trace.LogError("%s: Unable to copy file <%s> to quarantine", kName, path);
      return kDeleteFailed;
    }
    if (!TrackFileFix(kTraceFile, kActionMoved, encrypted, false, false, false, false, path, crc8Low, crc8High, md5,
                      name, detectionType, contentMD5) ||
        !CommitFix(lastFix_)) {
      trace.LogError("%s: Failed to quarantine file <%s> due to track fix failure", kName, path);
      DeleteIfPresent(QuarantinePathOf(name));
      return kDeleteFailed;
    }
  }
  if (walkMode == kWalkBackupOnly) return kDeleteDone;
  platform::SetFileAttributes(path, FILE_ATTRIBUTE_NORMAL);
  if (platform::DeleteFile(path)) return kDeleteDone;
  const DWORD error = platform::GetLastError();
  SendEvent(kEventFileDeleteFailed, path, static_cast<int>(error));
  trace.LogError("%s: Failed to delete file <%s>; error <%d>", kName, path, error);
  trace.LogMessage("%s: Adding file <%s> to reboot cleaner", kName, path);
  return ScheduleNextBootDelete(utils_, path, false, false) ? kDeleteAtReboot : kDeleteFailed;
}

bool FileFix::QuarantineFolderContents(const std::string& folder, int depth, bool* cancelled) {
  static constexpr const char* kName = "FileFix::DelFolder";
  ScopeTrace trace(kName);
  if (depth > kMaxFolderDepth) {
    trace.LogError("%s: folder <%s> lies too deep; left alone", kName, folder);
    return false;
  }
  // Everything of the folder is backed up before anything decides to remove the folder
  // as a whole: a folder listed for the next boot loses whatever it still holds.
  bool allSafe = true;
  WIN32_FIND_DATA entry;
  HANDLE find = platform::FindFirstFile(folder + "\\*", &entry);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = platform::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) return false;
  } else {
    do {
      if (entry.cFileName == "." || entry.cFileName == "..") continue;
      const std::string path = folder + "\\" + entry.cFileName;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // Never entered: what a junction points to is not this folder's.
        allSafe = false;
      } else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        if (!QuarantineFolderContents(path, depth + 1, cancelled)) allSafe = false;
      } else if (DelFile(path.c_str(), walkMode_, 0, 0, {}, 0) == kDeleteFailed) {
        allSafe = false;
      }
    } while (!*cancelled && platform::FindNextFile(find, &entry));
    platform::FindClose(find);
  }
  if (*cancelled) return false;
  if (!ReportCleanerProgress(kTraceFolder, folder.c_str())) {
    trace.LogDebug("%s: cleaning aborted", kName);
    *cancelled = true;
    return false;
  }
  bool gone = true;
  if (walkMode_ != kWalkBackupOnly && !platform::RemoveDirectory(folder)) {
    const DWORD error = platform::GetLastError();
    gone = false;
    if (allSafe) {
      SendEvent(kEventFolderDeleteFailed, folder.c_str(), static_cast<int>(error));
      trace.LogError("%s: Failed to delete folder <%s>; error <%d>", kName, folder, error);
      trace.LogMessage("%s: Adding folder <%s> to reboot cleaner", kName, folder);
      gone = ScheduleNextBootDelete(utils_, folder, true, false);
    }
  }
  if (walkMode_ != kWalkDeleteOnly) {
    if (!TrackFileFix(kTraceFolder, kActionMoved, false, false, false, false, false, folder.c_str(), 0, 0, {}, {}, 0) ||
        !CommitFix(lastFix_)) {
      trace.LogWarning("%s: TrackFileFix failed for folder <%s>", kName, folder);
      return false;
    }
  }
  return allSafe && gone;
}

int FileFix::DelFolder(const char* path, int walkMode) {
  static constexpr const char* kName = "FileFix::DelFolder";
  ScopeTrace trace(kName);
  walkMode_ = walkMode;
  if (path == nullptr || *path == '\0') {
    trace.LogError("%s: NULL or empty folderPath", kName);
    platform::SetLastError(kErrorBadArgument);
    return kDeleteFailed;
  }
  if (!FileUtils::CheckFolderExists(path)) return kDeleteDone;
  bool cancelled = false;
  if (!QuarantineFolderContents(path, 0, &cancelled)) return kDeleteFailed;
  return FileUtils::CheckFolderExists(path) ? kDeleteAtReboot : kDeleteDone;
}

int FileFix::MoveFolderToQuarantine(const char* path, bool moveContents, bool /*reserved*/, bool hidden) {
  static constexpr const char* kName = "FileFix::MoveFolderToQuarantine";
  ScopeTrace trace(kName);
  if (path == nullptr || *path == '\0') {
    trace.LogError("%s: NULL value of folder path\n", kName);
    platform::SetLastError(kErrorBadArgument);
    return kQuarantineLeftAlone;
  }
  if (hidden) {
    trace.LogMessage("%s: Folder <%s> is hidden", kName, path);
    trace.LogWarning("%s: Rootkit engine not initialized", kName);
    return kQuarantineLeftAlone;
  }
  if (!FileUtils::CheckFolderExists(path)) return kQuarantineDone;
  walkMode_ = kWalkBackupAndDelete;
  if (!moveContents) {
    // Only the folder's own files; the folder stays and no folder fix is recorded.
    bool allSafe = true;
    WIN32_FIND_DATA entry;
    HANDLE find = platform::FindFirstFile(std::string(path) + "\\*", &entry);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        if (entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
        if (DelFile((std::string(path) + "\\" + entry.cFileName).c_str(), walkMode_, 0, 0, {}, 0) == kDeleteFailed) {
          allSafe = false;
        }
      } while (platform::FindNextFile(find, &entry));
      platform::FindClose(find);
    }
    return allSafe ? kQuarantineDone : kQuarantineLeftAlone;
  }
  bool cancelled = false;
  const bool done = QuarantineFolderContents(path, 0, &cancelled);
  if (cancelled || !done) {
    trace.LogWarning("%s: folder <%s> was not quarantined whole", kName, path);
    return kQuarantineLeftAlone;
  }
  return FileUtils::CheckFolderExists(path) ? kQuarantinePendingReboot : kQuarantineDone;
}

bool FileFix::TrackFileFix(std::uint32_t traceType, std::uint32_t actionType, bool encrypted, bool folderStream,
                           bool fileInfector, bool hidden, bool transient, const char* path, DWORD crc8Low,
                           DWORD crc8High, const std::string& md5, const std::string& quarantineName,
                           DWORD detectionType, const std::string& contentMD5) {
  static constexpr const char* kName = "FileFix::TrackFileFix";
  ScopeTrace trace(kName);
  lastFix_ = XmlNode();
  if (!recording_) return false;
  XmlDocument* document = parser_ != nullptr ? parser_->Document() : nullptr;
  if (parser_ == nullptr || document == nullptr || !parent_) {
    trace.LogError("%s: pCXP=%X or pXMLDom=%X or peParent=%X are NULL\n", kName, parser_, document,
                   parent_ ? 1 : 0);
    return false;
  }
  if (NeedsQuarantineName(traceType) && quarantineName.empty()) {
    trace.LogError("%s: Quarantine name is empty!!", kName);
    return false;
  }
  const bool withQuarantine = !quarantineName.empty();
  XmlNode fix;
  XmlNode original;
  XmlNode quarantined;
  if (!TrackFix(document, traceType, actionType, transient, withQuarantine, &fix, &original, &quarantined)) {
    trace.LogError("%s: TrackFix failed", kName);
    return false;
  }
  const std::string text = path != nullptr ? path : "";
  bool ok = CustomXMLParser::AddAttribute(document, fix, "dispValue", text) &&
            CustomXMLParser::AddAttribute(document, original, "path", text);
  if (ok && folderStream) ok = CustomXMLParser::AddAttribute(document, original, "isFolderADS", "true");
  if (ok && fileInfector) ok = CustomXMLParser::AddAttribute(document, original, "isFileInfector", "true");
  if (ok && hidden) ok = CustomXMLParser::AddAttribute(document, original, "hidden", "true");
  ok = ok && AddDetectionAttributes(document, original, crc8Low, crc8High, md5, detectionType);
  if (withQuarantine) ok = ok && AddQuarantineAttributes(document, quarantined, quarantineName, encrypted, contentMD5);
  if (!ok) {
    trace.LogError("%s: Unable to add attribute", kName);
    fix.parent().remove_child(fix);
    return false;
  }
  lastFix_ = fix;
  return true;
}

bool FileFix::TrackArchiveFix(const char* archivePath, const char* memberPath, std::uint32_t archiveType,
                              std::uint32_t actionType, bool encrypted, bool fileInfector, DWORD crc8Low,
                              DWORD crc8High, const std::string& md5, DWORD detectionType,
                              const std::string& quarantineName, const std::string& contentMD5) {
  static constexpr const char* kName = "FileFix::TrackArchiveFix";
  ScopeTrace trace(kName);
  lastFix_ = XmlNode();
  if (!recording_) return false;
  XmlDocument* document = parser_ != nullptr ? parser_->Document() : nullptr;
  if (parser_ == nullptr || document == nullptr || !parent_) {
    trace.LogError("%s: pCXP=%X or pXMLDom=%X or peParent=%X are NULL\n", kName, parser_, document,
                   parent_ ? 1 : 0);
    return false;
  }
  if (quarantineName.empty()) {
    trace.LogError("%s: Quarantine name is empty!!", kName);
    return false;
  }
  XmlNode fix;
  XmlNode original;
  XmlNode quarantined;
  if (!TrackFix(document, kTraceArchive, actionType, true, true, &fix, &original, &quarantined)) {
    trace.LogError("%s: TrackFix failed", kName);
    return false;
  }
  const std::string archive = archivePath != nullptr ? archivePath : "";
  const std::string member = memberPath != nullptr ? memberPath : "";
  std::string fullArchive;
  if (!FileUtils::GetFullPath(archive.c_str(), fullArchive, kNameFormFull) || fullArchive.empty()) {
    fullArchive = archive;
  }
  bool ok = CustomXMLParser::AddAttribute(document, fix, "dispValue", fullArchive + "|" + member) &&
            CustomXMLParser::AddAttribute(document, original, "arcPath", archive) &&
            CustomXMLParser::AddNumericAttribute(document, original, "arcType", archiveType, false) &&
            CustomXMLParser::AddAttribute(document, original, "arcMember", member);
  if (ok && fileInfector) ok = CustomXMLParser::AddAttribute(document, original, "isFileInfector", "true");
  ok = ok && AddDetectionAttributes(document, original, crc8Low, crc8High, md5, detectionType);
  ok = ok && AddQuarantineAttributes(document, quarantined, quarantineName, encrypted, contentMD5);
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

bool FileFix::RestoreFile(DuviroDigineUtils* utils, std::uint32_t traceType, bool encrypted, bool folderStream,
                          std::uint32_t actionType, int registerCom, const char* restorePath,
                          const char* quarantinePath, const std::string& expectedMD5) {
  static constexpr const char* kName = "FileFix::RestoreFile";
  ScopeTrace trace(kName);
  if (utils == nullptr) {
    platform::SetLastError(kErrorBadArgument);
    trace.LogError("%s: pCU is NULL", kName);
    return false;
  }
  if (NeedsQuarantineName(traceType) && (quarantinePath == nullptr || *quarantinePath == '\0')) {
    platform::SetLastError(kErrorBadArgument);
    trace.LogError("%s: Quarantine file path not set, quarFilePath=%X", kName, quarantinePath);
    return false;
  }
  if (restorePath == nullptr || *restorePath == '\0') {
    platform::SetLastError(kErrorBadArgument);
    trace.LogError("%s: Original file path not set, origFilePath=%X", kName, restorePath);
    return false;
  }
  trace.LogMessage("%s: traceType=%d origPath=%s qPath=%s encF=%s folADSF=%s", kName, traceType, restorePath,
                   quarantinePath != nullptr ? quarantinePath : "", TrueFalse(encrypted), TrueFalse(folderStream));
  if (traceType == kTraceFolder) {
    if (!FileUtils::CheckFolderExists(restorePath) && !FileUtils::FolderCreate(restorePath)) {
      platform::SetLastError(kErrorFolderCreate);
      trace.LogError("%s: failed to create folder<%s>", kName, restorePath);
      return false;
    }
    return true;
  }
  if (!NeedsQuarantineName(traceType)) {
    platform::SetLastError(kErrorUnexpectedNull);
    trace.LogError("%s: Invalid trace type=%d", kName, traceType);
    return false;
  }
  if (actionType != kActionMoved && actionType != kActionBackup) {
    platform::SetLastError(kErrorBadArgument);
    trace.LogError("%s: Bad filefix enum<%d>", kName, actionType);
    return false;
  }
  const std::string target = restorePath;
  const std::size_t separator = target.find_last_of(folderStream ? ':' : '\\');
  if (separator == std::string::npos || separator == 0) {
    platform::SetLastError(kErrorBadArgument);
    trace.LogError("%s: origFilePath<%s> is invalid", kName, target);
    return false;
  }
  if (folderStream) {
    if (separator + 1 < target.size() && target[separator + 1] == '\\') {
      platform::SetLastError(kErrorFolderCreate);
      trace.LogError("%s: Bad folder ADS path<%s>", kName, target);
      return false;
    }
    // A folder's stream has no temporary neighbour to be checked in first.
    trace.LogError("%s: restoring the folder stream <%s> is not supported", kName, target);
    return false;
  }
  const std::string parent = target.substr(0, separator);
  if (!FileUtils::CheckFolderExists(parent.c_str()) && !FileUtils::FolderCreate(parent.c_str())) {
    platform::SetLastError(kErrorFolderCreate);
    trace.LogError("%s: failed to create folder<%s>", kName, parent);
    return false;
  }

  // The restored bytes are made and checked beside the target first.
  const std::string guid = NewGuid();
  if (guid.empty()) return false;
  const std::string temp = parent + "\\" + guid + ".tmp";
  bool produced = false;
  if (encrypted) {
    produced = EncryptDecryptQFile(utils->CreateQuarantineCipher(), quarantinePath, temp.c_str(), false, false);
  } else {
    produced = HasTrailer(quarantinePath) && platform::CopyFile(quarantinePath, temp, TRUE) &&
               FileUtils::MutateFile(temp.c_str(), kTrailer, sizeof kTrailer, kMutateCut);
  }
  if (!produced) {
    trace.LogError(actionType == kActionBackup ? "%s: Failed in copying file<%s> to <%s>"
                                               : "%s: Failed in renaming file<%s> to <%s>",
                   kName, quarantinePath, target);
  } else if (!expectedMD5.empty() && !platform::EqualsNoCase(ContentMD5(temp), expectedMD5)) {
    trace.LogError("%s: restored bytes of <%s> do not match the quarantined file's fingerprint", kName, target);
    produced = false;
  }
  if (produced) produced = SyncFile(temp);
  if (!produced) {
    DeleteIfPresent(temp);
    return false;
  }

  // A file found at the target is kept beside it, unless it already is the restored file
  // (a repeated restore).
  std::string displaced;
  bool inPlace = false;
  const DWORD attributes = platform::GetFileAttributes(target);
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      trace.LogError("%s: a folder stands at <%s>", kName, target);
      DeleteIfPresent(temp);
      return false;
    }
    if (SameContents(temp, target)) {
      DeleteIfPresent(temp);
      inPlace = true;
    } else {
      displaced = target + "." + guid + ".bak";
      if (!platform::MoveFileEx(target, displaced, MOVEFILE_WRITE_THROUGH)) {
        trace.LogError("%s: Failed in renaming file<%s> to <%s>", kName, target, displaced);
        DeleteIfPresent(temp);
        return false;
      }
      trace.LogWarning("%s: the file found at <%s> is kept as <%s>", kName, target, displaced);
    }
  }
  if (!inPlace && !platform::MoveFileEx(temp, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    trace.LogError("%s: Failed in renaming file<%s> to <%s>", kName, temp, target);
    if (!displaced.empty()) platform::MoveFileEx(displaced, target, MOVEFILE_WRITE_THROUGH);
    DeleteIfPresent(temp);
    return false;
  }
  int fileType = kFileTypeOther;
  if ((FileUtils::GetFileType(target.c_str(), fileType) && fileType == kFileTypeDll) || registerCom == 1) {
    utils->RegUnRegCOM(target.c_str(), true);
  }
  if (restoredData_ != nullptr) {
    restoredData_->push_back(quarantinePath);
  } else if (!DeleteIfPresent(quarantinePath)) {
    trace.LogWarning("%s: Failed in deleting quarantined file=%s, errorCode=%ld", kName, quarantinePath,
                     platform::GetLastError());
  }
  return true;
}

bool FileFix::EncryptDecryptQFile(EncDecUtils* cipher, const char* source, const char* destination, bool encrypt,
                                  bool deleteSource) {
  static constexpr const char* kName = "FileFix::EncryptDecryptQFile";
  ScopeTrace trace(kName);
  if (cipher == nullptr) return false;
  trace.LogMessage("%s: Encrypting<%s> DeleteSrc<%s> srcFile<%s> destFile<%s>", kName, TrueFalse(encrypt),
                   TrueFalse(deleteSource), source, destination);
  const bool ok = encrypt ? cipher->FileEncrypt(source, destination, true) : cipher->FileDecrypt(source, destination);
  if (ok && deleteSource && !platform::DeleteFile(source)) {
    trace.LogError("%s: Failed in deleting src<%s>, errorCode=%d", kName, source, platform::GetLastError());
  }
  return ok;
}

bool FileFix::EncryptQBuffer(EncDecUtils* cipher, const BYTE* buffer, DWORD length, const char* destination) {
  static constexpr const char* kName = "FileFix::EncryptQBuffer";
  ScopeTrace trace(kName);
  if (cipher == nullptr) return false;
  trace.LogMessage("%s: Encrypting Buffer, DestinationFile: %s", kName, destination);
  return cipher->EncryptBuffer(buffer, length, destination);
}

}  // namespace quarantine
