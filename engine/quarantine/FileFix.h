// The file-system fixes of a quarantine record: files, folders, buffers and archives go
// into the quarantine folder (encrypted, or as a plain copy with the trailer), every move
// is recorded in the record, and a recorded move can be put back.
//
// Order of work, so that a crash never leaves neither the object nor a restorable copy:
// the quarantined copy is written and synced, then the record (with the new fix) is
// written and synced, and only then is the original removed.
//
// Every change goes through handles (FixTarget): the object's folder is opened once with
// no link followed, the object relative to it, and it must be the object the scan saw
// before anything is copied, moved or deleted. Quarantined data is created 0600 in the
// quarantine folder; a restore writes only inside the recorded folder, opened the same
// way, and gives the file back its recorded owner, group and mode.
//
// Named streams of files and folders are quarantined as fixes of their own, path
// "file:stream" or "folder:stream" (the latter marked as a folder stream), recorded after
// the file that holds them, so that a restore puts the file back first.
//
// Hidden files and folders, which only the rootkit engine sees, are copied, walked and
// deleted through it when the cleaning run has bound one (SetRootkitEngine); whatever
// the ordinary file system still reaches goes the handle road above.
//
// The traces reach this class through the trace-side FileFix interface; until the two
// are joined it lives in namespace quarantine.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "engine/quarantine/CleanerFix.h"
#include "engine/threat/TraceCleaning.h"
#include "engine/threat/adapters/ThreatQueries.h"
#include "platform/file_handles.h"
#include "platform/find.h"
#include "platform/win_types.h"

class EncDecUtils;

namespace quarantine {

class FixTarget;

// Results of the quarantine operations.
inline constexpr int kQuarantineDone = 0;
inline constexpr int kQuarantineTrackFailed = -1;
// Quarantined and recorded; the original stays until the next boot removes it.
inline constexpr int kQuarantinePendingReboot = -2;
inline constexpr int kQuarantineLeftAlone = -3;

// Results of DelFile and DelFolder.
inline constexpr int kDeleteFailed = 0;
inline constexpr int kDeleteDone = 1;
inline constexpr int kDeleteAtReboot = 2;

// Action types of file fixes.
inline constexpr std::uint32_t kActionMoved = 0;
inline constexpr std::uint32_t kActionBackup = 1;

// What a fix put into the quarantine folder (name empty: nothing) and how.
struct QuarantinedCopy {
  std::string name{};
  bool encrypted = false;
  std::string contentMD5{};                            // of the bytes stored
  const platform::FileOwnership* ownership = nullptr;  // whose the original was
};

// What a file fix recorded of the file beyond its path: the digest of its quarantined
// bytes and whose it was (both may be missing from a record).
struct RecordedFile {
  std::string contentMD5{};
  platform::FileOwnership ownership{};
};

// The flags a fix recorded of its object.
struct RecordedFlags {
  bool encrypted = false;  // the quarantined copy is encrypted
  bool folderStream = false;
  bool fileInfector = false;
  bool hidden = false;
};

// A file or folder fix as its record holds it. A folder has no quarantine path.
struct RecordedFileFix {
  std::uint32_t traceType = 0;
  std::uint32_t actionType = 0;
  RecordedFlags flags{};
  std::string originPath{};
  std::string quarantinePath{};
  RecordedFile recorded{};
};

// A copy written into the quarantine folder (name empty: none).
struct FileBackup {
  bool made = false;
  // The form asked for, false once it fell back to the plain form (also when the copy failed).
  bool encrypted = false;
  std::string name{};
  std::string contentMD5{};             // of the bytes stored
  platform::FileOwnership ownership{};  // whose the source is
};

// One entry the rootkit engine's remediation walk reported, with the folder that holds it.
struct WalkEntry {
  const char* folder = nullptr;
  const WIN32_FIND_DATA* entry = nullptr;
  bool isStream = false;
  bool hidden = false;  // only the engine sees it
};

// The archive member an archive fix acts on.
struct ArchiveMember {
  const char* archivePath = nullptr;
  const char* memberPath = nullptr;
  std::uint32_t archiveType = 0;
};

class FileFix : public CleanerFix, public ::FileFix {
 public:
  FileFix() { FileFix::SetDefaults(); }
  ~FileFix() override { FileFix::SetDefaults(); }

  void SetDefaults() override;

  // --- What the traces call.
  void ExpectScannedFile(const char* path, const ScannedFile& scanned) override;
  bool AlreadyQuarantined(const char* path) override;
  int MoveFileToQuarantine(const char* path, const FileFixSubject& subject) override;
  // Asks the core to clean the file in place. Not cleaned: a file infector inside the
  // Windows folder is left alone (-3), anything else is moved to quarantine. Cleaned: 0
  // with the backup the core asked for recorded, -3 when it asked for none.
  int RemediateFile(const char* path, FileFixSubject& subject) override;
  // Whether the last move that left the original in place listed it for the next boot.
  bool IsListedForNextBootDeletion(const char* path) override;
  int MoveFolderToQuarantine(const char* path, const FolderMove& move) override;
  // Asks the core to clean the member; otherwise the whole archive goes into quarantine.
  int RemediateArchive(const ArchiveFileTrace& trace) override;
  // Asks the core to clean the buffer; a cleaned copy (malloc'ed, the caller's) comes back
  // only with result 0. Not cleaned: the buffer goes into quarantine, encrypted.
  RemediatedBuffer RemediateBuffer(const BYTE* data, DWORD length, const char* name,
                                   const FileFixSubject& subject) override;

  // --- The quarantine operations.
  // A buffer is kept only encrypted: without subject.encrypt nothing is quarantined.
  int MoveBufferToQuarantine(const BYTE* buffer, DWORD length, const char* name, const FileFixSubject& subject);
  // Writes the source (opened as FixTarget does) into the quarantine folder under a new
  // GUID name, 0600, in pieces, and syncs it; the source stays. Encryption falls back to
  // the plain form only when the cipher has no key; a failed read, write or piece
  // allocation fails the backup.
  FileBackup BackupQuarantineFile(const char* source, std::span<const BYTE> trailer, bool encrypt);
  // The buffer, encrypted, under a new GUID name; empty when it could not be written.
  std::string BackupQuarantineBuffer(const BYTE* buffer, DWORD length);
  // A plain copy without trailer, recorded as a backup (action 1); for system files that
  // are edited in place. 1 copied and recorded, 0 failed, 3 cancelled by the host.
  int CopyFileToQuarantine(const char* path);
  // Of detected only what the detection recorded (CRC8, md5, detection type) is read: it
  // goes into the fix of the backup.
  int DelFile(const char* path, int walkMode, const FileFixSubject& detected = {});
  int DelFolder(const char* path, int walkMode);

  // Adds the fix of the object at path to the record (not yet written: CommitFix); the
  // subject's encrypt is not recorded, the copy's encrypted is.
  bool TrackFileFix(const char* path, const FileFixSubject& subject, std::uint32_t actionType,
                    const QuarantinedCopy& copy);
  // Of an archive member's subject only the file-infector flag and what the detection
  // recorded count.
  bool TrackArchiveFix(const ArchiveMember& member, const FileFixSubject& subject, std::uint32_t actionType,
                       const QuarantinedCopy& copy);

  // False when the host cancels.
  bool ReportCleanerProgress(std::uint32_t kind, const char* path);

  // Puts a quarantined object back at restorePath, which must be an absolute path of this
  // machine; its folder is opened (missing levels made, named as recorded) with no link
  // followed and names matched exactly. The restored bytes are checked (the cipher's
  // result, the trailer, the recorded MD5) in a temporary file beside the target, given
  // the recorded owner, group and mode, before anything at the target changes; a file
  // already at the target is kept beside it under "<name>.<GUID>.bak" unless it holds the
  // same bytes. The quarantined data is removed afterwards, or, while a restored-data list
  // is set, listed there for the record to remove once every fix is back. The fix's origin
  // path is not read: restorePath says where it goes.
  bool RestoreFile(DuviroDigineUtils* utils, const RecordedFileFix& fix, const char* restorePath);
  void SetRestoredDataList(std::vector<std::string>* list) { restoredData_ = list; }
  std::vector<std::string>* RestoredDataList() const { return restoredData_; }

  // --- For the core's remediation callbacks.
  // Records the backup of a file the core is about to clean, durably, before it changes.
  bool RecordRemediationBackup(const std::string& path, const FileFixSubject& subject, const QuarantinedCopy& backup);
  // Takes back the fix RecordRemediationBackup made (when there is one) and deletes the
  // backup; the name is emptied.
  void DropRemediationBackup(std::string& backupName);
  // Records a cleaned archive member durably.
  bool RecordArchiveRemediation(const ArchiveMember& member, const FileFixSubject& subject, std::uint32_t actionType,
                                const QuarantinedCopy& backup);
  QuarantineRecord* GetRecordForRemediation() const { return record_; }

  // --- The rootkit engine of the cleaning run (0 and null: none).
  void SetRootkitEngine(DWORD handle, QDRECallEntry entry) {
    reHandle_ = handle;
    reEntry_ = entry;
  }
  bool HasRootkitEngine() const { return reHandle_ != 0 && reEntry_ != nullptr; }
  // The handlers of the rootkit engine's remediation walk (command 10), which reports each
  // entry of the tree after what lies below it, with the folder that holds it. The RE
  // handler backs up and deletes as the walk mode says, the hidden handler moves into
  // quarantine. A file or stream entry answers the operation's result (the hidden
  // handler: 0 when it failed, else 1); a folder entry 0, or 3 when the host cancelled.
  int ApplyFixToREFileOrFolder(const WalkEntry& item);
  int ApplyFixToHiddenFileOrFolder(const WalkEntry& item);
  // The walk callbacks (context: the FileFix): 1 stops the walk, exactly when the handler
  // answered 3.
  static std::int32_t REFolderRemediateCallback(std::int32_t itemType, void* item, void* context);
  static std::int32_t HiddenFolderRemediateCallback(std::int32_t itemType, void* item, void* context);

  const char* shortcutTarget = nullptr;  // not owned; set for one shortcut walk
  bool currentTraceIsFileInfector = false;

 private:
  // Writes the record file with the fixes so far; on failure the last fix is taken out
  // of the document again. Without a record nothing can be made durable: false.
  bool CommitFix(XmlNode fix);
  // What the scan saw of the object at path, when the trace told; else null.
  const ScannedFile* ExpectationFor(const char* path) const;
  // Copies the open object into a new file of the quarantine folder (encrypted, or plain
  // with the trailer), synced; checks the bytes against expectedMD5 (when given) and that
  // the object did not change meanwhile. Not made leaves nothing in the quarantine folder.
  // The ownership is not filled.
  FileBackup StoreCopy(const char* logName, FixTarget& source, bool encrypt, std::span<const BYTE> trailer,
                       const std::string& expectedMD5);
  // Removes the original after its fix is durable: 0, -2 when only the next boot can
  // remove it, -3 when nothing will. asNamed is the path the caller gave.
  int RemoveOriginal(FixTarget& target, const char* asNamed, bool hidden);
  int DelFileAt(FixTarget& target, int walkMode, const FileFixSubject& detected);
  // One folder (the entry name of parent) and everything below it; depth bounds the
  // recursion. False when something of it was not made safe.
  bool QuarantineFolder(HANDLE parent, const std::string& parentPath, const std::string& name, int depth,
                        bool* cancelled);
  bool RestoreFolder(const char* kName, const std::string& path, const platform::FileOwnership* ownership);

  // --- Named streams (FileFix_Streams.cpp).
  // Quarantines or deletes the stream a stream path names, reached through handles:
  // MoveFileToQuarantine's and DelFile's road for "file:stream" and "folder:stream".
  int MoveStreamToQuarantine(const char* path, const FileFixSubject& subject);
  int DelStream(const char* path, int walkMode, const FileFixSubject& detected);
  // One stream of the entry name of an open folder (empty name: of the folder itself),
  // recorded as displayPath.
  struct StreamAt {
    HANDLE folder = nullptr;
    const std::string& name;
    const std::string& stream;
    const std::string& displayPath;
    const platform::FileIdentity* expected = nullptr;
  };
  // Backs up and records the stream as the subject's fix; the subject's md5, when given,
  // must match. False leaves nothing in the quarantine folder or the record.
  bool BackupStreamAt(const char* logName, const StreamAt& at, const FileFixSubject& subject);
  // The entry name of an open folder (empty name: the folder itself), recorded as path.
  struct EntryStreams {
    HANDLE folder = nullptr;
    const std::string& name;
    const std::string& path;
    const platform::FileIdentity* expected = nullptr;
    bool folderStreams = false;  // recorded as a folder's streams
  };
  // Every stream of the entry, each backed up and recorded as "<path>:<stream>"; false
  // when one of them could not be.
  bool BackupStreamsOf(const char* logName, const EntryStreams& entry);
  // Puts a quarantined stream back into the object its path names: a folder stream's
  // folder is made when missing, a file's stream needs the file restored first.
  // The fix's flags say which, and whether its quarantined data is encrypted.
  bool RestoreStream(const char* kName, DuviroDigineUtils* utils, const RecordedFileFix& fix,
                     const std::string& target);

  // --- Hidden objects through the rootkit engine (FileFix_Rootkit.cpp).
  // Copies the hidden file through the engine into the quarantine (encrypted or plain with
  // the trailer, checked against md5 when given); not made leaves nothing there.
  FileBackup BackupHiddenFile(const char* logName, const std::string& path, bool encrypt, const std::string& md5);
  // Deletes through the engine (unlock first for a file); false with the last error.
  bool REDelete(const std::string& path, bool unlockFirst);
  // Whether the engine sees something at path.
  bool REExists(const std::string& path);
  // Recorded as hidden whatever the subject says.
  int MoveHiddenFileToQuarantine(const char* path, const FileFixSubject& subject);
  int DelHiddenFile(const std::string& path, int walkMode, const FileFixSubject& detected);
  // The folder through the engine's remediation walk with the RE handler (DelFolder) or
  // the hidden handler (MoveFolderToQuarantine); the results are theirs.
  int DelHiddenFolder(const std::string& path, int walkMode);
  int MoveHiddenFolderToQuarantine(const std::string& path);
  // The folder an RE walk handed over is done: deleted through the engine (or listed for
  // the next boot when nothing below it was left behind) and recorded, as mode says.
  void FinishREFolder(const char* logName, const std::string& path, int walkMode, bool hidden);
  // The two walk handlers: quarantine moves each entry (the hidden handler), else the walk
  // mode says what happens (the RE handler).
  int ApplyFixToWalkEntry(const char* logName, const WalkEntry& item, bool quarantine);
  // Retried through the engine's unlock when the ordinary delete met a lock.
  bool DeleteUnlocking(FixTarget& target);
  // The quarantined data of a restored fix goes now, or once the record is back whole.
  void ForgetQuarantinedData(const char* quarantinePath);
  // Remembers the last levels of path that a restore made.
  void NoteCreatedFolders(std::string path, std::size_t levels);
  // The last fix element TrackFileFix/TrackArchiveFix made.
  XmlNode lastFix_;
  XmlNode remediationFix_;  // the backup fix of the file the core is cleaning
  std::vector<std::string>* restoredData_ = nullptr;
  std::string scheduledPath_;
  std::string expectedPath_;
  ScannedFile expected_;
  std::set<std::string> moved_;           // upper-cased paths this record moved into quarantine
  std::set<std::string> createdFolders_;  // folders this restore made, as recorded
  DWORD reHandle_ = 0;
  QDRECallEntry reEntry_ = nullptr;
  // Set when an entry of the running engine walk was not made safe: no folder of that
  // walk is then left to the next boot, which would take the entry with it.
  bool reWalkLeftSomething_ = false;
};

}  // namespace quarantine
