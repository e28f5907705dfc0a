// Named streams of files and folders: quarantined, deleted and restored through the
// handle of the folder that holds their file or folder, never through a path.
#include <optional>
#include <vector>

#include "engine/common/EncDecUtils.h"
#include "engine/common/Limits.h"
#include "engine/common/ScopeTrace.h"
#include "engine/quarantine/FileFix.h"
#include "engine/quarantine/FileFixSteps.h"
#include "engine/quarantine/FixTarget.h"
#include "engine/quarantine/QuarantineFiles.h"
#include "engine/threat/CleanerOptions.h"
#include "engine/threat/DuviroDigineUtils.h"
#include "include/TraceKinds.h"
#include "include/Qdte.h"
#include "platform/errors.h"
#include "platform/file_handles.h"
#include "platform/files.h"
#include "platform/named_streams.h"
#include "platform/text.h"

namespace quarantine {

using namespace fixsteps;

namespace {

// "X:\d\f:s" -> folder "X:\d", entry "f", stream "s"; a folder's stream "X:\d:s" -> "X:\",
// "d", "s". False for anything else.
bool SplitStreamPath(const std::string& path, std::string& folder, std::string& entry, std::string& stream) {
  // The leaf starts after the last backslash, so the drive's colon is never taken for the
  // stream's. "X:\f:s" splits into folder "X:\" and leaf "f:s"; the colon at index 1 then gives
  // entry "f" and stream "s".
  std::string leaf;
  if (!SplitLeaf(path, folder, leaf)) return false;
  // The cut is at the first colon, so whatever follows it, further colons included, goes to
  // IsStreamName as one name. A leaf without a colon ("f") or with nothing before it (":s") is
  // turned down.
  const std::size_t colon = leaf.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  entry = leaf.substr(0, colon);
  stream = leaf.substr(colon + 1);
  return platform::IsStreamName(stream);
}

// Callers use this to tell "nothing there", which may count as work already done, from an error
// that must be reported.
bool IsMissing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// The file or folder that holds the stream a path names, reached through its folder with
// no link followed; display is the stream's path as the file system spells it.
struct StreamOwner {
  // Missing means there may be nothing left to do, while Refused and Failed both make the callers
  // stop. The other members may be used only after Ready, since Open returns early on the other
  // outcomes and leaves some unset.
  enum class Status { Ready, Missing, Refused, Failed };

  Status Open(const std::string& path) {
    std::string folderPath;
    std::string entry;
    if (!SplitStreamPath(path, folderPath, entry, stream)) {
      platform::SetLastError(QDFW_ERROR_BAD_INPUT);
      return Status::Refused;
    }
    std::string realFolder;
    // The folder is opened once and held; everything later is addressed as a name under this
    // handle, so renaming or replacing a folder higher up cannot redirect the work.
    folder.reset(platform::OpenFolderNoFollow(folderPath, platform::NameMatch::AsScanned, false, &realFolder));
    if (folder.get() == INVALID_HANDLE_VALUE) {
      return IsMissing(platform::GetLastError()) ? Status::Missing : Status::Failed;
    }
    if (!platform::ResolveNameAt(folder.get(), entry, platform::NameMatch::AsScanned, name) ||
        !platform::GetEntryAt(folder.get(), name, kind, identity)) {
      return Status::Missing;
    }
    // A link or special file is refused here, with the same error code that FixTarget uses for a
    // link.
    if (kind != platform::EntryKind::File && kind != platform::EntryKind::Folder) {
      platform::SetLastError(ERROR_STOPPED_ON_SYMLINK);
      return Status::Refused;
    }
    // Folder and entry take the file system's spelling, but the stream part stays as the path gave
    // it.
    display = JoinPath(realFolder, name) + ":" + stream;
    return Status::Ready;
  }

  // StreamAt receives only the raw handle, so the StreamOwner must outlive each backup or delete
  // made with it.
  platform::UniqueHandle folder;
  std::string name;
  std::string stream;
  std::string display;
  platform::EntryKind kind = platform::EntryKind::None;
  // Taken when the entry was looked up and passed on to both the read and the delete, tying them
  // to the same file or folder.
  platform::FileIdentity identity;
};

// The stream's size as the listing gives it; false when there is no such stream.
bool StreamSize(HANDLE folder, const std::string& name, const std::string& stream, std::uint64_t& size) {
  std::vector<platform::NamedStream> streams;
  if (!platform::ListStreamsAt(folder, name, streams)) return false;
  for (const platform::NamedStream& each : streams) {
    // Stream names are compared without regard to case, as the scan's spelling may differ from the
    // stored one.
    if (platform::EqualsNoCase(each.name, stream)) {
      size = each.size;
      return true;
    }
  }
  // Set explicitly because a listing that succeeded leaves no error of its own. Callers check it
  // with IsMissing to recognise a stream that has gone.
  platform::SetLastError(ERROR_FILE_NOT_FOUND);
  return false;
}

// Writes bytes into a new quarantine file: encrypted while the cipher has a key (encrypt
// is switched off otherwise), else plain with the trailer. Nothing stays on failure.
bool StoreBytes(const char* logName, DuviroDigineUtils* utils, const std::vector<BYTE>& bytes, bool* encrypt,
                std::string* name) {
  EncDecUtils* cipher = *encrypt && utils != nullptr ? utils->CreateQuarantineCipher() : nullptr;
  // The flag is changed in the caller's variable, and BackupStreamAt records that value. Without
  // this the record would call a plain copy encrypted, and a restore would try to decrypt it.
  if (*encrypt && (cipher == nullptr || cipher->Key() == 0)) *encrypt = false;
  if (*encrypt) {
    return WriteEncryptedBuffer(logName, cipher, bytes.data(), static_cast<DWORD>(bytes.size()), name);
  }
  *name = NewGuid();
  platform::UniqueHandle folder;
  if (name->empty() || !OpenQuarantineFolder(logName, folder)) return false;
  platform::UniqueHandle file(platform::CreateFileAt(folder.get(), *name));
  if (file.get() == INVALID_HANDLE_VALUE) return false;
  // The order is content, trailer, flush, and the chain stops at the first failure, so ok means
  // that all of it was written and flushed.
  bool ok = WriteBytes(file.get(), bytes.data(), bytes.size()) && WriteBytes(file.get(), kTrailer, sizeof kTrailer) &&
            platform::FlushFileBuffers(file.get());
  // The file is closed before its folder is flushed and before a failed copy is deleted. The
  // folder flush covers the new name, as the file flush covered the content.
  file.reset();
  ok = ok && platform::FlushFolder(folder.get());
  if (!ok) {
    // Saved before the delete, which may set an error of its own.
    const DWORD error = platform::GetLastError();
    // The write's failure is the one reported; a part left behind holds no name any record uses.
    static_cast<void>(platform::DeleteFileAt(folder.get(), *name, nullptr));
    platform::SetLastError(error);
  }
  return ok;
}

// The restored bytes of a fix's quarantine file, made and checked in a private file of
// the quarantine folder and read back whole.
std::optional<std::vector<BYTE>> RestoredBytes(const char* kName, DuviroDigineUtils* utils,
                                               const RecordedFileFix& fix) {
  ScopeTrace trace(kName);
  const char* quarantinePath = fix.quarantinePath.c_str();
  platform::UniqueHandle folder;
  const std::string tempName = NewGuid() + ".tmp";
  // An empty GUID would leave just ".tmp", which is 4 characters, so a length of 4 or less means
  // no unique name could be made.
  if (tempName.size() <= 4 || !OpenQuarantineFolder(kName, folder)) return std::nullopt;
  platform::UniqueHandle source(platform::CreateFile(quarantinePath, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0));
  if (source.get() == INVALID_HANDLE_VALUE) return std::nullopt;
  platform::UniqueHandle owned(platform::CreateFileAt(folder.get(), tempName));
  HANDLE temp = owned.get();
  std::string digest;
  // ProduceRestoredBytes fills digest while it writes the temporary file. The flag from the
  // record, not the file's content, decides whether decryption is done.
  bool ok =
      temp != INVALID_HANDLE_VALUE && ProduceRestoredBytes(utils, fix.flags.encrypted, source.get(), temp, digest);
  source.reset();
  // The fingerprint was taken from the stream's bytes before they were stored, so a damaged copy
  // or a wrong decryption is stopped here, before anything reaches the target.
  if (ok && !platform::EqualsNoCase(digest, fix.recorded.contentMD5)) {
    trace.LogError("%s: restored bytes of <%s> do not match the quarantined file's fingerprint", kName, quarantinePath);
    ok = false;
  }
  LONGLONG size = 0;
  ok = ok && platform::GetFileSizeEx(temp, &size) && size >= 0;
  // Checked before the buffer is sized, so an oversized quarantine file cannot cause a huge
  // allocation.
  if (ok && static_cast<std::uint64_t>(size) > kMaxNamedStreamBytes) {
    trace.LogError("%s: stream data <%s> is larger than a stream may be", kName, quarantinePath);
    ok = false;
  }
  std::vector<BYTE> bytes;
  if (ok) {
    bytes.resize(static_cast<std::size_t>(size));
    DWORD read = 0;
    // The handle was just used for writing, so it must be rewound first. An empty stream needs no
    // read and yields an empty vector, which is a success and differs from nullopt.
    ok = platform::SetFilePointerEx(temp, 0, nullptr, FILE_BEGIN) &&
         (bytes.empty() ||
          (platform::ReadFile(temp, bytes.data(), static_cast<DWORD>(bytes.size()), &read) && read == bytes.size()));
  }
  // Runs on success and failure alike, but only when the file was created. The handle is closed
  // before the delete.
  if (temp != INVALID_HANDLE_VALUE) {
    owned.reset();
    // The bytes are read; a temporary file left holds no name in use.
    static_cast<void>(platform::DeleteFileAt(folder.get(), tempName, nullptr));
  }
  if (!ok) return std::nullopt;
  return bytes;
}

}  // namespace

// Copies one stream into quarantine and commits its record; the stream itself is never removed
// here, so callers delete it only after true. Steps run from cheap to lasting: size, content,
// fingerprint, stored copy, record.
bool FileFix::BackupStreamAt(const char* logName, const StreamAt& at, const FileFixSubject& subject) {
  ScopeTrace trace(logName);
  std::uint64_t size = 0;
  if (!StreamSize(at.folder, at.name, at.stream, size)) return false;
  // The listed size is checked before the content is read into memory. The error set here does not
  // count as missing, so MoveStreamToQuarantine reports the stream as left alone and not as gone.
  if (size > kMaxNamedStreamBytes) {
    trace.LogError("%s: stream <%s> is too large to be quarantined; left alone", logName, at.displayPath);
    platform::SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  std::vector<BYTE> bytes;
  if (!platform::ReadStreamAt(at.folder, at.name, at.stream, bytes, at.expected)) {
    trace.LogError("%s: unable to read stream <%s>; error <%d>", logName, at.displayPath, platform::GetLastError());
    return false;
  }
  // Computed over the same buffer that StoreBytes writes, so the check, the copy and the record
  // all describe the same bytes even if the stream changes meanwhile.
  const std::string digest = ContentMD5(bytes.data(), bytes.size());
  // An empty md5 means the caller has no scanned content to compare with, as with BackupStreamsOf,
  // and any content is accepted.
  if (!subject.md5.empty() && !platform::EqualsNoCase(digest, subject.md5)) {
    trace.LogError("%s: content of <%s> is not the content the scan saw; left alone", logName, at.displayPath);
    platform::SetLastError(ERROR_FILE_INVALID);
    return false;
  }
  // A copy of the request, because StoreBytes may switch it off; the record gets the outcome and
  // not the wish.
  bool encrypted = subject.encrypt;
  std::string quarantineName;
  if (!StoreBytes(logName, utils_, bytes, &encrypted, &quarantineName)) {
    trace.LogError("%s: unable to copy stream <%s> to quarantine; error <%d>", logName, at.displayPath,
                   platform::GetLastError());
    return false;
  }
  if (!TrackFileFix(at.displayPath.c_str(), subject, kActionMoved,
                    {.name = quarantineName, .encrypted = encrypted, .contentMD5 = digest}) ||
      !CommitFix(lastFix_)) {
    trace.LogError("%s: Failed to quarantine file <%s> due to track fix failure", logName, at.displayPath);
    // A copy without a committed record could not be found by a restore, so it is removed again.
    DeleteIfPresent(QuarantinePathOf(quarantineName));
    return false;
  }
  return true;
}

// Backs up the streams of one file or folder in turn and stops at the first failure. False
// therefore means that some may lack a copy, while those handled earlier keep theirs.
bool FileFix::BackupStreamsOf(const char* logName, const EntryStreams& entry) {
  const HANDLE folder = entry.folder;
  const std::string& name = entry.name;
  const std::string& path = entry.path;
  std::vector<platform::NamedStream> streams;
  if (!platform::ListStreamsAt(folder, name, streams)) {
    // A machine without a metadata store has no streams to lose.
    if (platform::GetLastError() == ERROR_NOT_SUPPORTED) return true;
    ScopeTrace(logName).LogError("%s: cannot list the streams of <%s>; error <%d>", logName, path,
                                 platform::GetLastError());
    return false;
  }
  for (const platform::NamedStream& stream : streams) {
    const std::string displayPath = path + ":" + stream.name;
    if (!BackupStreamAt(logName, {folder, name, stream.name, displayPath, entry.expected},
                        {.kind = trace_kinds::kFile.kind, .folderStream = entry.folderStreams})) {
      return false;
    }
  }
  return true;
}

// Backs the stream up, then deletes it. kQuarantineDone means it is no longer in place;
// kQuarantineLeftAlone can still come with a committed copy, when only the delete failed.
int FileFix::MoveStreamToQuarantine(const char* path, const FileFixSubject& subject) {
  static constexpr const char* kName = "FileFix::MoveFileToQuarantine";
  ScopeTrace trace(kName);
  RunBeforeFixHook(path);
  // Used both when the owner is missing and when the stream vanishes later. With a scanned md5 and
  // no earlier quarantine of this path the answer is kQuarantineLeftAlone, since content the scan
  // saw was never captured; otherwise it is kQuarantineDone.
  const auto gone = [&] {
    // Gone before the clean: no success when the scan saw its content.
    if (AlreadyQuarantined(path) || subject.md5.empty()) return kQuarantineDone;
    trace.LogError("%s: stream <%s> the scan found is gone; nothing quarantined", kName, path);
    platform::SetLastError(ERROR_FILE_NOT_FOUND);
    return kQuarantineLeftAlone;
  };
  StreamOwner owner;
  switch (owner.Open(path)) {
    case StreamOwner::Status::Ready: break;
    case StreamOwner::Status::Missing: return gone();
    default:
      trace.LogError("%s: Unable to quarantine file %s due to resource access failure\n", kName, path);
      return kQuarantineLeftAlone;
  }
  FileFixSubject recorded = subject;
  // RestoreStream picks its branch by this flag: for a folder's stream it may create the folder,
  // for a file's stream it needs the file to exist. It is set if either the caller or the entry
  // itself says folder.
  recorded.folderStream = subject.folderStream || owner.kind == platform::EntryKind::Folder;
  if (!BackupStreamAt(kName, {owner.folder.get(), owner.name, owner.stream, owner.display, &owner.identity},
                      recorded)) {
    // The stream may disappear between Open and the backup, so the error is examined before the
    // failure is reported.
    if (IsMissing(platform::GetLastError())) return gone();
    trace.LogError("%s: Unable to quarantine file %s due to resource access failure\n", kName, path);
    return kQuarantineLeftAlone;
  }
  // Both the requested spelling and the file system's are entered, in upper case, as the two can
  // differ for the same stream.
  moved_.insert(platform::ToUpperAscii(path));
  moved_.insert(platform::ToUpperAscii(owner.display));
  // Deleted only after the copy and its record are committed, so an interruption in between leaves
  // a duplicate and not a loss.
  if (!platform::DeleteStreamAt(owner.folder.get(), owner.name, owner.stream, &owner.identity)) {
    const DWORD error = platform::GetLastError();
    SendEvent(kEventFileDeleteFailed, owner.display.c_str(), static_cast<int>(error));
    trace.LogError("%s: stream <%s> stays in place; error <%d>; its copy can be restored", kName, owner.display, error);
    return kQuarantineLeftAlone;
  }
  return kQuarantineDone;
}

// walkMode selects the steps: kWalkDeleteOnly skips the backup, kWalkBackupOnly returns before the
// delete, and other values do both in that order.
int FileFix::DelStream(const char* path, int walkMode, const FileFixSubject& detected) {
  static constexpr const char* kName = "FileFix::DelFile";
  ScopeTrace trace(kName);
  RunBeforeFixHook(path);
  StreamOwner owner;
  switch (owner.Open(path)) {
    case StreamOwner::Status::Ready: break;
    // An absent owner leaves nothing to delete, so this counts as done.
    case StreamOwner::Status::Missing: return kDeleteDone;
    default: trace.LogError("%s: Unable to copy file <%s> to quarantine", kName, path); return kDeleteFailed;
  }
  std::uint64_t size = 0;
  // Looked up even when no backup is wanted, so that a stream already gone gives kDeleteDone and
  // not a failed delete.
  if (!StreamSize(owner.folder.get(), owner.name, owner.stream, size)) {
    return IsMissing(platform::GetLastError()) ? kDeleteDone : kDeleteFailed;
  }
  // A failed backup ends the call before the delete. The detected md5 goes along, so content that
  // changed since the scan is neither copied nor deleted.
  if (walkMode != kWalkDeleteOnly &&
      !BackupStreamAt(kName, {owner.folder.get(), owner.name, owner.stream, owner.display, &owner.identity},
                      {.kind = trace_kinds::kFile.kind,
                       .folderStream = owner.kind == platform::EntryKind::Folder,
                       .crc8Low = detected.crc8Low,
                       .crc8High = detected.crc8High,
                       .md5 = detected.md5,
                       .detectionType = detected.detectionType})) {
    trace.LogError("%s: Unable to copy file <%s> to quarantine", kName, owner.display);
    return kDeleteFailed;
  }
  if (walkMode == kWalkBackupOnly) return kDeleteDone;
  if (platform::DeleteStreamAt(owner.folder.get(), owner.name, owner.stream, &owner.identity)) return kDeleteDone;
  const DWORD error = platform::GetLastError();
  SendEvent(kEventFileDeleteFailed, owner.display.c_str(), static_cast<int>(error));
  trace.LogError("%s: Failed to delete file <%s>; error <%d>", kName, owner.display, error);
  return kDeleteFailed;
}

// Finds or makes the object that holds the stream, rebuilds the bytes, keeps a differing stream
// already there, then writes. The quarantine file and its record are not touched here.
bool FileFix::RestoreStream(const char* kName, DuviroDigineUtils* utils, const RecordedFileFix& fix,
                            const std::string& target) {
  ScopeTrace trace(kName);
  const char* quarantinePath = fix.quarantinePath.c_str();
  std::string folderPath;
  std::string entry;
  std::string stream;
  if (!SplitStreamPath(target, folderPath, entry, stream)) {
    platform::SetLastError(QDFW_ERROR_BAD_INPUT);
    trace.LogError("%s: origFilePath<%s> is invalid", kName, target);
    return false;
  }
  // The object that holds the stream: a folder stream's folder is made as recorded; a
  // file's stream goes only into the file its own fix put back.
  platform::UniqueHandle folder;
  std::string name;
  // For "X:\d:s" the owner is "X:\d", opened itself and created where missing. name stays empty,
  // so the later stream calls address the opened folder and not an entry in it.
  if (fix.flags.folderStream) {
    const std::string owner = JoinPath(folderPath, entry);
    std::size_t created = 0;
    folder.reset(platform::OpenFolderNoFollow(owner, platform::NameMatch::Exact, true, nullptr, &created));
    if (folder.get() == INVALID_HANDLE_VALUE) {
      trace.LogError("%s: failed to create folder<%s>; error <%d>", kName, owner, platform::GetLastError());
      platform::SetLastError(kErrorFolderCreate);
      return false;
    }
    // created holds how many folders the open had to make, so they can be noted as coming from
    // this restore.
    NoteCreatedFolders(owner, created);
  } else {
    folder.reset(platform::OpenFolderNoFollow(folderPath, platform::NameMatch::Exact));
    platform::EntryKind kind = platform::EntryKind::None;
    platform::FileIdentity identity;
    // Nothing is created in this branch: a stream whose holder is missing, or is a link or special
    // file, cannot be restored.
    if (folder.get() == INVALID_HANDLE_VALUE || !platform::GetEntryAt(folder.get(), entry, kind, identity) ||
        (kind != platform::EntryKind::File && kind != platform::EntryKind::Folder)) {
      trace.LogError("%s: <%s> that holds the stream <%s> is missing; error <%d>", kName, JoinPath(folderPath, entry),
                     stream, platform::GetLastError());
      platform::SetLastError(ERROR_FILE_NOT_FOUND);
      return false;
    }
    name = entry;
  }
  // Produced only once the holder is known to exist, so a missing one costs no decryption or
  // temporary file.
  const std::optional<std::vector<BYTE>> bytes = RestoredBytes(kName, utils, fix);
  if (!bytes) {
    trace.LogError("%s: Failed in renaming file<%s> to <%s>", kName, quarantinePath, target);
    return false;
  }
  // A different stream of that name is kept beside it; the same one means a repeated restore.
  std::vector<BYTE> present;
  if (platform::ReadStreamAt(folder.get(), name, stream, present)) {
    // Identical content means an earlier restore already succeeded, so nothing is written and no
    // spare copy is made.
    if (present == *bytes) return true;
    // A stream "s" is kept as "s.<guid>.bak" on the same holder. If that write fails the restore
    // stops, leaving the existing stream as it was.
    const std::string kept = stream + "." + NewGuid() + ".bak";
    if (!platform::WriteStreamAt(folder.get(), name, kept, present)) {
      trace.LogError("%s: Failed in renaming file<%s> to <%s>", kName, target, kept);
      return false;
    }
    trace.LogWarning("%s: the stream found at <%s> is kept as <%s>", kName, target, kept);
  }
  if (!platform::WriteStreamAt(folder.get(), name, stream, *bytes)) {
    trace.LogError("%s: Failed in renaming file<%s> to <%s>; error <%d>", kName, quarantinePath, target,
                   platform::GetLastError());
    return false;
  }
  return true;
}

}  // namespace quarantine
