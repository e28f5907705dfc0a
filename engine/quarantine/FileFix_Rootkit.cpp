// Hidden files and folders, which only the rootkit engine sees: copied into the quarantine
// through it (command 11), walked (command 10), unlocked (22) and deleted (9). What the
// ordinary file system reaches never takes this road; its changes go through handles.
#include <iterator>
#include <string>

#include "engine/common/Limits.h"
#include "engine/common/ScopeTrace.h"
#include "engine/quarantine/FileFix.h"
#include "engine/quarantine/FileFixSteps.h"
#include "engine/quarantine/FixTarget.h"
#include "engine/quarantine/QuarantineFiles.h"
#include "engine/threat/CleanerOptions.h"
#include "include/TraceKinds.h"
#include "engine/threat/WideRecordText.h"
#include "include/QDRECommands.h"
#include "platform/errors.h"
#include "platform/file_handles.h"
#include "platform/text.h"

namespace quarantine {

using namespace fixsteps;

namespace {

// A wide text of a walk item, read no further than its terminator or the limit; one
// that does not end there is refused, never cut into another path.
bool ReadItemText(const QDREWChar* text, std::size_t limit, std::string& out) {
  // The limit goes into the scan itself, so a text without a terminator is not read beyond it.
  const std::u16string_view units = record_text::Units(text, limit);
  // As many units as the limit means that no terminator was found. With a limit of 260, a text of
  // 259 units passes and one of 260 is refused.
  if (text == nullptr || units.size() == limit) return false;
  out = platform::Utf16ToUtf8(units);
  return true;
}

// Components of a path a record may name; the platform walks no deeper.
constexpr std::size_t kMaxPathLevels = 512;

// The path as a record keeps it: the part the file system shows as it spells it (a
// restore makes missing levels exactly as recorded), the hidden rest as the engine gave it.
std::string SpelledAsOnDisk(const std::string& path) {
  // Goes up from the full path until a parent folder can be opened. Take "c:\a\b\f.txt" with b
  // hidden: "c:\a\b" does not open, so rest grows from "f.txt" to "b\f.txt"; then "c:\a" opens as
  // "C:\A" and the result is "C:\A\b\f.txt".
  std::string current = path;
  std::string rest;
  for (std::size_t level = 0; level < kMaxPathLevels; ++level) {
    std::string parent;
    std::string leaf;
    // No further parent to try; the path is then returned as it was given.
    if (!SplitLeaf(current, parent, leaf)) break;
    rest = rest.empty() ? leaf : leaf + "\\" + rest;
    std::string real;
    // Opened only to learn the folder's real spelling; the handle is closed when this round ends.
    const platform::UniqueHandle folder(platform::OpenFolderNoFollow(parent, platform::NameMatch::AsScanned, false,
                                                                     &real));
    if (folder.get() != INVALID_HANDLE_VALUE) {
      return JoinPath(real, rest);
    }
    current = parent;
  }
  return path;
}

// The path of a walk entry: a folder's stream (a directory entry named ":stream") follows
// its folder without a separator.
std::string EntryPath(const std::string& folder, const WIN32_FIND_DATA& entry) {
  // In the folder "C:\d", a directory entry ":s" gives "C:\d:s", while "a.txt" gives "C:\d\a.txt".
  // A separator before the colon would name a different object.
  const bool directory = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (directory && !entry.cFileName.empty() && entry.cFileName.front() == ':') return folder + entry.cFileName;
  return JoinPath(folder, entry.cFileName);
}

// Turns a walk item into the handler's arguments and its answer into the walk's.
template <typename Handler>
std::int32_t DispatchWalkItem(const char* logName, std::int32_t itemType, void* item, void* context, Handler handler) {
  // The walk was started with the FileFix as its context, and the cast relies on that.
  auto* fix = static_cast<FileFix*>(context);
  const auto* file = static_cast<const RootkitFileItem*>(item);
  if (fix == nullptr || file == nullptr) {
    ScopeTrace(logName).LogError("%s: Unexpected null values passed in", logName);
    return QDRE_WALK_STOP;
  }
  // Other kinds of item are passed over without ending the walk.
  if (itemType != QDRE_ITEM_FILE) return QDRE_WALK_CONTINUE;
  WIN32_FIND_DATA entry;
  std::string folder;
  // A name that cannot be read in full stops the walk, since the handler might otherwise delete or
  // move the wrong object.
  if (!ReadItemText(file->folder, kMaxPointedTextUnits, folder) ||
      !ReadItemText(file->findData.fileName, std::size(file->findData.fileName), entry.cFileName) ||
      entry.cFileName.empty()) {
    ScopeTrace(logName).LogError("%s: Unexpected null values passed in", logName);
    return QDRE_WALK_STOP;
  }
  entry.dwFileAttributes = file->findData.attributes;
  entry.nFileSizeHigh = file->findData.sizeHigh;
  entry.nFileSizeLow = file->findData.sizeLow;
  // Points at the locals above, so a handler may use the entry only during its call.
  const WalkEntry walked{
      .folder = folder.c_str(), .entry = &entry, .isStream = file->isStream != 0, .hidden = file->hidden != 0};
  // 3 is what ApplyFixToWalkEntry returns when the cleaning is to be aborted.
  return (fix->*handler)(walked) == 3 ? QDRE_WALK_STOP : QDRE_WALK_CONTINUE;
}

}  // namespace

// False has two meanings: the engine does not find the path, or there is no engine to ask.
bool FileFix::REExists(const std::string& path) {
  if (!HasRootkitEngine()) return false;
  std::u16string wide = platform::Utf8ToUtf16(path);
  QDREFileAttributeData data{};
  return reEntry_(reHandle_, QDRE_CMD_FILE_ATTRIBUTES, wide.data(), &data) == QDRE_STATUS_SUCCESS;
}

bool FileFix::REDelete(const std::string& path, bool unlockFirst) {
  if (!HasRootkitEngine()) {
    // Callers read the last error after a failure, so a missing engine has to leave one too.
    platform::SetLastError(ERROR_NOT_READY);
    return false;
  }
  std::u16string wide = platform::Utf8ToUtf16(path);
  if (unlockFirst) {
    std::uint32_t status = 0;
    // The result is not looked at: whether the unlocking helped shows in the status of the
    // deletion below.
    reEntry_(reHandle_, QDRE_CMD_UNLOCK_FILE, wide.data(), &status);
  }
  return reEntry_(reHandle_, QDRE_CMD_DELETE_FILE, wide.data(), nullptr) == QDRE_STATUS_SUCCESS;
}

bool FileFix::DeleteUnlocking(FixTarget& target) {
  // The identity ties the deletion to the object that was opened. An entry that was exchanged
  // under the same name is not deleted.
  if (platform::DeleteFileAt(target.Folder(), target.Name(), &target.Identity())) return true;
  // Unlocking can help only against a sharing violation. For other errors the last error stays as
  // the deletion left it.
  if (platform::GetLastError() != ERROR_SHARING_VIOLATION || !HasRootkitEngine()) return false;
  // Another process holds it: the engine closes those handles, and the entry that still
  // is the copied object goes through the folder handle after all.
  std::u16string wide = platform::Utf8ToUtf16(target.RealPath());
  std::uint32_t status = 0;
  if (reEntry_(reHandle_, QDRE_CMD_UNLOCK_FILE, wide.data(), &status) != QDRE_STATUS_SUCCESS) {
    // Puts back the error of the deletion, which is the one the caller is to see, after the call
    // into the engine.
    platform::SetLastError(ERROR_SHARING_VIOLATION);
    return false;
  }
  return platform::DeleteFileAt(target.Folder(), target.Name(), &target.Identity()) != FALSE;
}

// Makes the copy in two steps: the engine writes a plain copy under a new GUID into the quarantine
// folder, then StoreCopy turns that into the final quarantine file. The rootkit engine must be
// present, because reEntry_ is called here without a test. The caller checks made, and reads the
// last error on failure.
FileBackup FileFix::BackupHiddenFile(const char* logName, const std::string& path, bool encrypt,
                                     const std::string& md5) {
  ScopeTrace trace(logName);
  FileBackup stored{.encrypted = encrypt};
  std::u16string source = platform::Utf8ToUtf16(path);
  std::uint32_t status = 0;
  // Tried before the copy, so that a file held open by another process can be read. A failure here
  // is not fatal; the copy's own status decides.
  reEntry_(reHandle_, QDRE_CMD_UNLOCK_FILE, source.data(), &status);
  const std::string copyName = NewGuid();
  if (copyName.empty()) {
    trace.LogError("%s: Failed to create new guid\n", logName);
    return stored;
  }
  platform::UniqueHandle folder;
  if (!OpenQuarantineFolder(logName, folder)) return stored;
  // The engine's copy lands in the private quarantine folder and is read from there
  // through its handle like any other file; only the quarantine form stays.
  std::u16string destination = platform::Utf8ToUtf16(QuarantinePathOf(copyName));
  // Holds pointers into source and destination, so both strings must live unchanged until the call
  // returns.
  RootkitCopyRequest request{source.c_str(), destination.c_str()};
  std::uint32_t copyError = 0;
  if (reEntry_(reHandle_, QDRE_CMD_COPY_FILE, &request, &copyError) != QDRE_STATUS_SUCCESS) {
    trace.LogMessage("%s: Failed to copy file <%s>, errCd=%d, trying deletion", logName, path, copyError);
    // The copy's failure is the one reported; a part left holds no name any record uses.
    static_cast<void>(platform::DeleteFileAt(folder.get(), copyName, nullptr));
    platform::SetLastError(copyError);
    return stored;
  }
  FixTarget copy;
  if (copy.OpenAt(logName, folder.get(), CleanerOptions::GetQuarantineFolder(), copyName) == FixTarget::Status::Ready) {
    // md5 goes along to StoreCopy, together with the handle-based view of the copy.
    stored = StoreCopy(logName, copy, encrypt, kTrailer, md5);
  }
  // Saved before the clean-up, because closing and deleting can change the last error that belongs
  // to StoreCopy. It is put back just before the return.
  const DWORD error = platform::GetLastError();
  // The copy is closed first, so that our own handle does not stand in the way of the deletion.
  copy.Close();
  // Only the quarantine form is kept; a plain copy left holds no name any record uses.
  if (!platform::DeleteFileAt(folder.get(), copyName, nullptr))
    trace.LogMessage("%s: could not remove the plain copy <%s>, errCd=%d", logName, copyName, platform::GetLastError());
  platform::SetLastError(error);
  return stored;
}

// Works in a fixed order: copy, record, commit, and only then delete. A crash at any point leaves
// either the original in place or a copy that the record already names.
int FileFix::MoveHiddenFileToQuarantine(const char* path, const FileFixSubject& subject) {
  static constexpr const char* kName = "FileFix::MoveFileToQuarantine";
  ScopeTrace trace(kName);
  if (!REExists(path)) {
    const ScannedFile* scanned = ExpectationFor(path);
    // A missing file is fine if it was quarantined before, or if the scan left nothing to show it
    // was ever seen: no MD5 and no known scan data. Otherwise the disappearance is reported as an
    // error.
    if (AlreadyQuarantined(path) || (subject.md5.empty() && (scanned == nullptr || !scanned->Known()))) {
      return kQuarantineDone;
    }
    trace.LogError("%s: file <%s> the scan found is gone; nothing quarantined", kName, path);
    platform::SetLastError(ERROR_FILE_NOT_FOUND);
    return kQuarantineLeftAlone;
  }
  const FileBackup stored = BackupHiddenFile(kName, path, subject.encrypt, subject.md5);
  if (!stored.made) {
    trace.LogError("%s: Unable to quarantine file %s due to resource access failure\n", kName, path);
    return kQuarantineLeftAlone;
  }
  FileFixSubject recorded = subject;
  recorded.hidden = true;
  if (!TrackFileFix(SpelledAsOnDisk(path).c_str(), recorded, kActionMoved,
                    {.name = stored.name, .encrypted = stored.encrypted, .contentMD5 = stored.contentMD5}) ||
      !CommitFix(lastFix_)) {
    trace.LogError("%s: Failed to quarantine file due track fix failure\n", kName);
    // The original has not been touched yet, so the copy without an entry can simply go.
    DeleteIfPresent(QuarantinePathOf(stored.name));
    return kQuarantineTrackFailed;
  }
  // Stored in upper case, so that another spelling of the same path finds it.
  moved_.insert(platform::ToUpperAscii(path));
  if (REDelete(path, true)) return kQuarantineDone;
  // Read at once, before the logging and the event below can change it.
  const DWORD error = platform::GetLastError();
  trace.LogMessage("%s: Failed to delete file <%s>, errCd=%d", kName, path, error);
  SendEvent(kEventFileDeleteFailed, path, static_cast<int>(error));
  trace.LogMessage("%s: Adding file %s for cleaner reboot\n", kName, path);
  if (ScheduleNextBootDelete(utils_, path, {.hidden = true})) {
    // IsListedForNextBootDeletion compares with this path.
    scheduledPath_ = path;
    return kQuarantinePendingReboot;
  }
  trace.LogError("%s: file <%s> stays in place; no next-boot delete list is open\n", kName, path);
  // The copy and its entry exist, but the file is still there and nothing will remove it, so this
  // is not reported as done.
  return kQuarantineLeftAlone;
}

// The mode picks the steps: delete-only skips the copy, backup-only stops after it, and the
// remaining mode does both. A failed copy or record ends the call before the deletion, so the file
// is not lost without a backup.
int FileFix::DelHiddenFile(const std::string& path, int walkMode, const FileFixSubject& detected) {
  static constexpr const char* kName = "FileFix::DelFile";
  ScopeTrace trace(kName);
  if (walkMode != kWalkDeleteOnly) {
    const FileBackup stored = BackupHiddenFile(kName, path, true, detected.md5);
    if (!stored.made) {
      trace.LogError("%s: Unable to copy file <%s> to quarantine", kName, path);
      return kDeleteFailed;
    }
    if (!TrackFileFix(SpelledAsOnDisk(path).c_str(),
                      {.kind = trace_kinds::kFile.kind,
                       .hidden = true,
                       .crc8Low = detected.crc8Low,
                       .crc8High = detected.crc8High,
                       .md5 = detected.md5,
                       .detectionType = detected.detectionType},
                      kActionMoved,
                      {.name = stored.name, .encrypted = stored.encrypted, .contentMD5 = stored.contentMD5}) ||
        !CommitFix(lastFix_)) {
      trace.LogError("%s: Failed to quarantine file <%s> due to track fix failure", kName, path);
      // Nothing refers to the copy without a committed entry, and the original is still in place.
      DeleteIfPresent(QuarantinePathOf(stored.name));
      return kDeleteFailed;
    }
  }
  if (walkMode == kWalkBackupOnly) return kDeleteDone;
  if (REDelete(path, true)) return kDeleteDone;
  const DWORD error = platform::GetLastError();
  SendEvent(kEventFileDeleteFailed, path.c_str(), static_cast<int>(error));
  trace.LogError("%s: RE failed to delete file <%s>; error <%d>", kName, path, error);
  trace.LogMessage("%s: Adding file <%s> to reboot cleaner", kName, path);
  // A file on the next-boot list counts as dealt with; only when the listing fails too is the
  // result a failure.
  return ScheduleNextBootDelete(utils_, path, {.hidden = true}) ? kDeleteAtReboot : kDeleteFailed;
}

// Deletes and records a folder as the mode asks. It returns nothing: whatever goes wrong for good
// is noted in reWalkLeftSomething_, which DelHiddenFolder reads after the walk.
void FileFix::FinishREFolder(const char* logName, const std::string& path, int walkMode, bool hidden) {
  ScopeTrace trace(logName);
  if (walkMode != kWalkBackupOnly && !REDelete(path, false)) {
    const DWORD error = platform::GetLastError();
    SendEvent(kEventFolderDeleteFailed, path.c_str(), static_cast<int>(error));
    if (hidden) {
      trace.LogWarning("%s: Deleting directory<%s> failed, error Code=%d", logName, path, error);
    } else {
      trace.LogError("%s: RE failed to delete folder <%s>; error <%d>", logName, path, error);
    }
    // A folder still holding what could not be backed up is not left to the next boot,
    // which would take it along.
    if (reWalkLeftSomething_) {
      trace.LogWarning("%s: folder <%s> keeps entries that were not quarantined; left in place", logName, path);
    } else {
      trace.LogMessage("%s: Adding folder <%s> to reboot cleaner", logName, path);
      if (!ScheduleNextBootDelete(utils_, path, {.isFolder = true, .hidden = hidden})) reWalkLeftSomething_ = true;
    }
  }
  // The folder is recorded even if it could only be put on the next-boot list. Its entry carries
  // an empty copy, as a folder has no content of its own to store.
  if (walkMode != kWalkDeleteOnly &&
      (!TrackFileFix(SpelledAsOnDisk(path).c_str(), {.kind = trace_kinds::kFolder.kind, .hidden = hidden}, kActionMoved,
                     {}) ||
       !CommitFix(lastFix_))) {
    if (hidden) {
      trace.LogWarning("%s: TrackFileFix failed folder<%s> failed", logName, path);
    } else {
      trace.LogWarning("%s: TrackFileFix failed for folder <%s>", logName, path);
    }
    reWalkLeftSomething_ = true;
  }
}

// Common handler of both walks. With quarantine set, files are moved and folders are backed up and
// deleted; without it, walkMode_ decides. The result matters to the walk only when it is 3.
// Failures of single entries do not stop it but are collected in reWalkLeftSomething_.
int FileFix::ApplyFixToWalkEntry(const char* logName, const WalkEntry& item, bool quarantine) {
  ScopeTrace trace(logName);
  if (!HasRootkitEngine() || item.folder == nullptr || item.entry == nullptr) {
    trace.LogError("%s: bad context", logName);
    return 0;
  }
  const std::string path = EntryPath(item.folder, *item.entry);
  const bool directory = (item.entry->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // The engine's flag or a colon in the name is enough. A stream listed as a directory is then
  // treated as a file, not as a folder to delete.
  const bool stream = item.isStream || IsStreamPath(path.c_str());
  if (!directory || stream) {
    // The engine's hidden flag says which road reaches the entry: a hidden one only the
    // engine, one the file system shows (and every stream) its handles.
    const bool throughEngine = item.hidden && !stream;
    if (!quarantine) {
      // The walk knows no signature of the entry, so the subject is empty and the copy is not
      // compared with a scanned MD5.
      const int result = throughEngine ? DelHiddenFile(path, walkMode_, {}) : DelFile(path.c_str(), walkMode_);
      if (result == kDeleteFailed) reWalkLeftSomething_ = true;
      return result;
    }
    const FileFixSubject subject{.kind = trace_kinds::kFile.kind};
    const int result =
        throughEngine ? MoveHiddenFileToQuarantine(path.c_str(), subject) : MoveFileToQuarantine(path.c_str(), subject);
    // These two results mean that the entry is still in place. A pending reboot is not among them,
    // as the entry has been copied and will go.
    if (result == kQuarantineLeftAlone || result == kQuarantineTrackFailed) {
      reWalkLeftSomething_ = true;
      return 0;
    }
    return 1;
  }
  // The request to abort is looked for at folders only, so files of a folder are finished before
  // it takes effect.
  if (!ReportCleanerProgress(trace_kinds::kFolder.kind, path.c_str())) {
    trace.LogDebug("%s: cleaning aborted", logName);
    return 3;
  }
  FinishREFolder(logName, path, quarantine ? kWalkBackupAndDelete : walkMode_, quarantine);
  return 0;
}

// Used by DelHiddenFolder, which sets walkMode_ before the walk.
int FileFix::ApplyFixToREFileOrFolder(const WalkEntry& item) {
  return ApplyFixToWalkEntry("FileFix::ApplyFixToREFileOrFolder", item, false);
}

// Used by MoveHiddenFolderToQuarantine; here the entries are always quarantined.
int FileFix::ApplyFixToHiddenFileOrFolder(const WalkEntry& item) {
  return ApplyFixToWalkEntry("FileFix::ApplyFixToHiddenFileOrFolder", item, true);
}

// Static, so that the engine can call it as a plain function; the FileFix arrives through context.
std::int32_t FileFix::REFolderRemediateCallback(std::int32_t itemType, void* item, void* context) {
  return DispatchWalkItem("REFolderRemediateCallback", itemType, item, context, &FileFix::ApplyFixToREFileOrFolder);
}

std::int32_t FileFix::HiddenFolderRemediateCallback(std::int32_t itemType, void* item, void* context) {
  return DispatchWalkItem("HiddenFolderRemediateCallback", itemType, item, context,
                          &FileFix::ApplyFixToHiddenFileOrFolder);
}

namespace {

// Walks the folder's tree through the engine's remediation walk; the engine's status.
std::int32_t RemediationWalk(DWORD handle, QDRECallEntry entry, const std::string& path, QDREWalkCallback callback,
                             void* context) {
  // The request points into this string, which therefore has to stay alive for the whole walk.
  std::u16string root = platform::Utf8ToUtf16(path);
  RootkitFileWalkRequest request{1, 1, 1, 0, root.c_str(), callback, context};
  return entry(handle, QDRE_CMD_FOLDER_REMEDIATION_WALK, &request, nullptr);
}

}  // namespace

int FileFix::DelHiddenFolder(const std::string& path, int walkMode) {
  static constexpr const char* kName = "FileFix::DelFolder";
  ScopeTrace trace(kName);
  // Both members must be set before the walk starts, because the callbacks read the mode and raise
  // the flag while it runs. A value left from an earlier folder would falsify the result.
  walkMode_ = walkMode;
  reWalkLeftSomething_ = false;
  const std::int32_t status = RemediationWalk(reHandle_, reEntry_, path, &FileFix::REFolderRemediateCallback, this);
  if (status != QDRE_STATUS_SUCCESS) {
    trace.LogError("%s: RE failed to delete folder <%s>; error <%d>", kName, path, platform::GetLastError());
    return kDeleteFailed;
  }
  // The root is finished here, after everything below it has been visited.
  FinishREFolder(kName, path, walkMode, false);
  if (reWalkLeftSomething_) return kDeleteFailed;
  // With the flag clear, a folder that is still there has been put on the next-boot list by
  // FinishREFolder. In backup-only mode it is meant to stay and counts as done.
  return walkMode != kWalkBackupOnly && REExists(path) ? kDeleteAtReboot : kDeleteDone;
}

int FileFix::MoveHiddenFolderToQuarantine(const std::string& path) {
  static constexpr const char* kName = "FileFix::MoveFolderToQuarantine";
  ScopeTrace trace(kName);
  walkMode_ = kWalkBackupAndDelete;
  reWalkLeftSomething_ = false;
  const std::int32_t status = RemediationWalk(reHandle_, reEntry_, path, &FileFix::HiddenFolderRemediateCallback, this);
  if (status != QDRE_STATUS_SUCCESS) {
    // A walk that did not finish quarantined the folder only in part: no success.
    trace.LogError("deleting folder<%s> failed,status=%d\n", path, status);
    return kQuarantineLeftAlone;
  }
  // Deleted last, once the walk has dealt with the contents.
  if (!REDelete(path, false)) {
    const DWORD error = platform::GetLastError();
    SendEvent(kEventFolderDeleteFailed, path.c_str(), static_cast<int>(error));
    trace.LogError("deleting final folder<%s> failed,err=%d\n", path, error);
    // A folder that still holds entries without a backup is not listed, since the next boot would
    // delete them with it. When the listing itself fails, the flag is raised and the result below
    // is no success.
    if (!reWalkLeftSomething_ && !ScheduleNextBootDelete(utils_, path, {.isFolder = true, .hidden = true}))
      reWalkLeftSomething_ = true;
  }
  if (!TrackFileFix(SpelledAsOnDisk(path).c_str(), {.kind = trace_kinds::kFolder.kind, .hidden = true}, kActionMoved,
                    {}) ||
      !CommitFix(lastFix_)) {
    trace.LogError("%s: Failed to quarantine folder <%s> due to track fix failure", kName, path);
    return kQuarantineTrackFailed;
  }
  // Checked only after the folder has been recorded, so the entries that were moved can still be
  // restored into it.
  if (reWalkLeftSomething_) return kQuarantineLeftAlone;
  // If the folder still exists, its deletion was scheduled above and waits for the reboot.
  return REExists(path) ? kQuarantinePendingReboot : kQuarantineDone;
}

}  // namespace quarantine
