// Core-assisted remediation: before a file, a buffer or an archive member is quarantined,
// the core is asked to clean it in place. The core calls back once per phase; the
// callbacks answer through the descriptor and keep what they learn in the context.
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/common/CommonTrace.h"
#include "engine/common/RegistryUtils.h"
#include "engine/common/ScopeTrace.h"
#include "engine/common/StringManipUtils.h"
#include "engine/common/SystemData.h"
#include "engine/quarantine/FileFix.h"
#include "engine/quarantine/FileFixRemediation.h"
#include "engine/quarantine/FixTarget.h"
#include "engine/quarantine/QuarantineFiles.h"
#include "engine/quarantine/QuarantineRecord.h"
#include "engine/threat/ArchiveFileTrace.h"
#include "engine/threat/CleanerOptions.h"
#include "engine/threat/DuviroDigineUtils.h"
#include "include/TraceKinds.h"
#include "engine/threat/adapters/CoreBinding.h"
#include "engine/threat/adapters/LurcaInterface.h"
#include "engine/threat/adapters/ThreatData.h"
#include "engine/common/LogName.h"
#include "platform/text.h"

namespace quarantine {

namespace {

// Sent with the path when a file that could not be disinfected is kept because it lies in the
// Windows folder.
constexpr int kEventLeftAlone = 41;
// Upper bound, in UTF-16 units, for the scan in CoreText, so that a text without a terminator
// cannot make it run on without end.
constexpr std::size_t kMaxCoreText = 32768;

const char* TrueFalse(bool value) { return value ? "true" : "false"; }

// A text the core handed over, at most kMaxCoreText units; empty when there is none.
std::string CoreText(const LurcaWChar* text) {
  // Callers test for an empty result, so a null pointer and an empty text are the same to them.
  if (text == nullptr) return {};
  // The bound is tested before the unit is read. A text longer than the limit is cut there, not
  // refused, and the terminator is never part of the result.
  std::size_t n = 0;
  while (n < kMaxCoreText && text[n] != 0) ++n;
  return platform::Utf16ToUtf8(std::u16string_view(text, n));
}

// First gate of each callback: it must pass before a field other than size is read. On failure the
// callback returns without an answer, because there is no descriptor it could write one into. A
// descriptor larger than the known layout passes, and only the known fields are used.
bool UsableDescriptor(const char* name, const LurcaObjectDescriptor* descriptor) {
  if (descriptor == nullptr) {
    ScopeTrace(nullptr).LogError("%s: Null object descriptor", name);
    return false;
  }
  // A descriptor of another layout cannot be read, nor answered through.
  if (descriptor->size < sizeof(LurcaObjectDescriptor)) {
    ScopeTrace(nullptr).LogError("%s: object descriptor of %lu bytes is too short", name, descriptor->size);
    return false;
  }
  return true;
}

// The request's context when it is one of this callback's kind with a FileFix; otherwise
// the core is told to stop.
template <typename Context>
Context* UsableContext(const char* name, LurcaObjectDescriptor* descriptor, std::uint32_t tag) {
  // The context comes back as an untyped pointer, so its header is checked before the cast to the
  // full type. This works only while the header sits at the very start of each context type. The
  // size and the tag must both match, which keeps, for example, a buffer context from being read
  // as a file context.
  auto* header = static_cast<const RemediationContextHeader*>(descriptor->context);
  if (header == nullptr || header->size != sizeof(Context) || header->tag != tag) {
    ScopeTrace(nullptr).LogError("%s: bad value of client context", name);
    descriptor->stop = LURCA_ANSWER_STOP;
    return nullptr;
  }
  auto* context = static_cast<Context*>(descriptor->context);
  // The callbacks dereference fileFix without a further test, so a context without one must end
  // here.
  if (context->fileFix == nullptr) {
    ScopeTrace(nullptr).LogError("%s: Null value of FileFix ptr", name);
    descriptor->stop = LURCA_ANSWER_STOP;
    return nullptr;
  }
  return context;
}

// Fills in the threat id only when the core left it at 0; an id that is already set wins. Without
// a current threat in the FileFix the field stays 0.
void NameThreatBeingCleaned(LurcaObjectDescriptor* descriptor, const FileFix& fix) {
  if (descriptor->threatId == 0 && fix.GetThreat() != nullptr) {
    descriptor->threatId = static_cast<std::int32_t>(fix.GetThreat()->threatId);
  }
}

// The operations the core may ask the engine to carry out on its target.
int CarryOutOperation(FileFix& fix, int phase, const LurcaOperationTarget* target, QuarantineRecord* record) {
  // Does the work through the engine's own delete and backup routines and folds their results into
  // the core's result codes. An answer of success therefore means that the routine did not report
  // a failure, not that the object is already gone from the disk.
  const std::string path = target != nullptr ? CoreText(target->path) : std::string();
  // Also covers a null target, so the code below may use target->valueName without testing the
  // pointer again.
  if (path.empty()) return LURCA_RC_OPERATION_FAILED;
  // The same four operations exist twice: phases 17, 27, 33 and 39 delete without a backup, while
  // 53 to 56 back up without deleting. Phase 27 thus gives DelFolder the delete-only mode and
  // phase 54 the backup-only mode. A new phase number has to fit this split at 53.
  const int mode = (phase >= 53) ? kWalkBackupOnly : kWalkDeleteOnly;
  switch (phase) {
    case 17:
    // Anything but kDeleteFailed counts as success, including a deletion that is only scheduled
    // for the next boot.
    case 53: return fix.DelFile(path.c_str(), mode) != kDeleteFailed ? LURCA_RC_SUCCESS : LURCA_RC_OPERATION_FAILED;
    case 27:
    case 54: return fix.DelFolder(path.c_str(), mode) != kDeleteFailed ? LURCA_RC_SUCCESS : LURCA_RC_OPERATION_FAILED;
    case 33:
    case 55:
    case 39:
    case 56: {
      HKEY hive = nullptr;
      std::string key;
      RegistryFix* registry = record != nullptr ? record->GetRegistryFix() : nullptr;
      // Registry work needs the record's RegistryFix and a path that can be split into hive and
      // key. If either is missing, the operation fails before the registry is touched.
      if (registry == nullptr || !RegistryUtils::TranslateFromStringValue(path.c_str(), &hive, key, nullptr)) {
        return LURCA_RC_OPERATION_FAILED;
      }
      BOOL done = FALSE;
      // Phases 33 and 55 act on a whole key with what is below it, 39 and 56 on a single named
      // value of the key.
      if (phase == 33 || phase == 55) {
        done = registry->RecurseDeleteKey(hive, key.c_str(), mode);
      } else {
        const std::string value = CoreText(target->valueName);
        done = registry->RegDelValue1(hive, key.c_str(), value.c_str(), mode);
      }
      return done ? LURCA_RC_SUCCESS : LURCA_RC_OPERATION_FAILED;
    }
    // The core is told plainly that nothing was done, so an unknown phase cannot pass for a
    // completed one.
    default: return LURCA_RC_NOT_IMPLEMENTED;
  }
}

// Both ends of the range belong to it. Being in the range does not mean the phase is supported;
// CarryOutOperation decides that.
bool IsOperationPhase(int phase) { return phase >= LURCA_PHASE_OPERATION_FIRST && phase <= LURCA_PHASE_OPERATION_LAST; }

}  // namespace

bool FileFix::RecordRemediationBackup(const std::string& path, const FileFixSubject& subject,
                                      const QuarantinedCopy& backup) {
  // Cleared first, so that after a failure DropRemediationBackup cannot remove the entry of an
  // earlier file. The new entry is remembered only once it has been committed.
  remediationFix_ = XmlNode();
  if (!TrackFileFix(path.c_str(), subject, kActionBackup, backup) || !CommitFix(lastFix_)) return false;
  remediationFix_ = lastFix_;
  return true;
}

void FileFix::DropRemediationBackup(std::string& backupName) {
  // The entry leaves the record, and the record is committed, before the file is deleted. A crash
  // in between then leaves a file without an entry, and not an entry that names a missing backup.
  // The name is cleared through the reference, so a second call for the same context finds nothing
  // to do. An empty name is allowed.
  if (remediationFix_) {
    remediationFix_.parent().remove_child(remediationFix_);
    remediationFix_ = XmlNode();
    if (record_ != nullptr) record_->CommitRecord();
  }
  if (!backupName.empty()) DeleteIfPresent(CleanerOptions::GetQuarantineFolder() + "\\" + backupName);
  backupName.clear();
}

bool FileFix::RecordArchiveRemediation(const ArchiveMember& member, const FileFixSubject& subject,
                                       std::uint32_t actionType, const QuarantinedCopy& backup) {
  // Does not set remediationFix_, unlike RecordRemediationBackup. A later DropRemediationBackup
  // therefore removes only the backup file and leaves the record alone.
  return TrackArchiveFix(member, subject, actionType, backup) && CommitFix(lastFix_);
}

// Asks the core to disinfect the file and falls back to MoveFileToQuarantine when no success is
// reported. FFRemediateFileCb runs inside the core's call and leaves its findings in the context:
// the backup's name, the infector verdict and the final status. The code after the call decides
// from these alone. The subject is changed too: its fileInfector takes over the verdict.
int FileFix::RemediateFile(const char* path, FileFixSubject& subject) {
  const char* const kName = HW_LOG_NAME;
  ScopeTrace trace(kName);
  const std::string file = path != nullptr ? path : "";
  // The callback sees nothing of the subject but what is copied here, and builds the backup's
  // record from it.
  FileRemediationContext context;
  context.path = file;
  context.traceType = subject.kind;
  context.encrypt = subject.encrypt;
  context.folderStream = subject.folderStream;
  // Kept when the core never reaches its verdict.
  context.fileInfector = subject.fileInfector;
  context.hidden = subject.hidden;
  context.transient = subject.transient;
  context.crc8Low = subject.crc8Low;
  context.crc8High = subject.crc8High;
  context.md5 = subject.md5;
  context.detectionType = subject.detectionType;
  context.fileFix = this;
  remediationFix_ = XmlNode();
  // The core is asked only about the object the scan saw; anything else is left alone.
  bool askCore = !file.empty();
  // A hidden file is not probed, since the probe opens it through the ordinary file system, which
  // does not show it.
  if (askCore && !subject.hidden) {
    FixTarget probe;
    const FixTarget::Status status = probe.Open(kName, file, ExpectationFor(path));
    // A refused or failed open ends the whole fix, because the object may not be the one that was
    // scanned. Any other status that is not Ready only skips the core, and the file still goes on
    // to the steps below.
    if (status == FixTarget::Status::Refused || status == FixTarget::Status::Failed) return kQuarantineLeftAlone;
    askCore = status == FixTarget::Status::Ready;
  }
  if (LurcaInterface* lurca = GetLurcaInterface(); lurca != nullptr && askCore) {
    // The context is a local of this function, so the callback may use it only until this call
    // returns. The callback's type must agree with the context's, which UsableContext checks by
    // tag and size.
    lurca->RemediateFile(file, false, &FFRemediateFileCb, &context);
  }
  // MoveFileToQuarantine below gets the subject with this verdict in it.
  subject.fileInfector = context.fileInfector;

  if (context.coreStatus != LURCA_RC_SUCCESS) {
    // An outcome that never came leaves a backup nobody cleaned for.
    if (!context.backupName.empty()) DropRemediationBackup(context.backupName);
    // Only file infectors get the Windows folder exception: such a file may be an infected part of
    // the system, and taking it away could do more harm than leaving it. Other files go straight
    // to the quarantine.
    if (subject.fileInfector) {
      std::string windows;
      if (utils_ != nullptr && utils_->pSD != nullptr) {
        if (const char* folder = utils_->pSD->GetSpecialFolder("%WINDOWS%")) windows = folder;
      }
      // The closing backslash makes the prefix test stop at a folder boundary. With "C:\Windows\"
      // as prefix, "c:\windows\a.exe" matches, while "C:\WindowsOld\a.exe" does not. If the folder
      // is unknown the prefix stays empty, nothing matches and the file is quarantined.
      if (!windows.empty() && windows.back() != '\\') windows += '\\';
      if (!windows.empty() && file.size() >= windows.size() &&
          platform::EqualsNoCase(std::string_view(file).substr(0, windows.size()), windows)) {
        trace.LogDebug("%s: could not disinfect file=<%s>; will leave it alone since it is in Windows folder", kName,
                       file);
        CommonTrace::GetInstance().SendEngineEvent(kEventLeftAlone, file.c_str(), 0);
        return kQuarantineLeftAlone;
      }
      trace.LogDebug("%s: could not disinfect file=<%s>; will quarantine it since it is NOT in Windows folder", kName,
                     file);
    }
    return MoveFileToQuarantine(path, subject);
  }
  // Cleaned: the backup was recorded before the core changed the file.
  remediationFix_ = XmlNode();
  // Success without a backup means the core never had one made, so there is nothing in the
  // quarantine to report as done.
  return context.backupName.empty() ? kQuarantineLeftAlone : kQuarantineDone;
}

// Compares with the one path last remembered in scheduledPath_, ignoring case. A null path, or no
// remembered path, gives false.
bool FileFix::IsListedForNextBootDeletion(const char* path) {
  return path != nullptr && !scheduledPath_.empty() && platform::EqualsNoCase(scheduledPath_, path);
}

// Lets the core clean a copy of the buffer and returns that copy when the original is safely
// backed up and recorded. On kQuarantineDone the caller takes over cleanCopy, a block from malloc.
// It can be null, for instance when the buffer was quarantined and not cleaned. With any other
// status there is no copy to release.
RemediatedBuffer FileFix::RemediateBuffer(const BYTE* data, DWORD length, const char* name,
                                          const FileFixSubject& subject) {
  if (data == nullptr || length == 0 || name == nullptr || *name == '\0') return {.status = kQuarantineLeftAlone};
  BufferRemediationContext context;
  context.name = name;
  context.fileFix = this;
  context.data = data;
  context.length = length;
  // The buffer's backup is not recorded until the core is finished. Without this reset, a
  // DropRemediationBackup in the callback would remove the entry left by an earlier file.
  remediationFix_ = XmlNode();
  if (LurcaInterface* lurca = GetLurcaInterface()) {
    lurca->RemediateBuffer(data, length, context.name, &FFRemediateBufferCb, &context);
  }
  const FileFixSubject asBuffer{.kind = trace_kinds::kBuffer.kind,
                                .fileInfector = subject.fileInfector,
                                .transient = true,
                                .crc8Low = subject.crc8Low,
                                .crc8High = subject.crc8High,
                                .md5 = subject.md5,
                                .detectionType = subject.detectionType};
  // Stays as it is when the core reports success but never asked for a backup.
  int result = kQuarantineLeftAlone;
  if (context.coreStatus != LURCA_RC_SUCCESS) {
    if (!context.backupName.empty()) DropRemediationBackup(context.backupName);
    result = MoveBufferToQuarantine(data, length, name, asBuffer);
  } else if (!context.backupName.empty()) {
    // The caller's data is still the original content here, since the cleaned bytes live in a
    // separate block. The MD5 therefore describes what the backup holds.
    const bool recorded =
        TrackFileFix(name, asBuffer, kActionBackup,
                     {.name = context.backupName, .encrypted = true, .contentMD5 = ContentMD5(data, length)}) &&
        CommitFix(lastFix_);
    result = recorded ? kQuarantineDone : kQuarantineTrackFailed;
  }
  // The cleaned copy is given out only together with a recorded original. In all other cases it is
  // released here; free accepts the null pointer of a context that never got one.
  if (result != kQuarantineDone) {
    std::free(context.cleaned);
    return {.status = result};
  }
  return {.status = result,
          .cleanCopy = context.cleaned,
          .cleanLength = context.cleaned != nullptr ? context.cleanedLength : 0};
}

// Tries to clean a single member inside its archive and otherwise quarantines the whole archive.
// The key joins both names with a bar, so "C:\a.zip" and "b.exe" become "C:\a.zip|b.exe".
int FileFix::RemediateArchive(const ArchiveFileTrace& trace) {
  ArchiveRemediationContext context;
  context.archivePath = trace.arcPath;
  context.memberName = trace.arcMember;
  context.crc8Low = trace.crc8.low;
  context.crc8High = trace.crc8.high;
  context.md5 = trace.md5;
  context.detectionType = trace.detectionType;
  context.traceType = trace.GetTraceType();
  context.key = trace.arcPath + "|" + trace.arcMember;
  context.fileFix = this;
  remediationFix_ = XmlNode();
  if (LurcaInterface* lurca = GetLurcaInterface(); lurca != nullptr && !trace.arcPath.empty()) {
    lurca->RemediateFile(context.key, true, &FFRemediateArchiveCb, &context);
  }
  // All three conditions are needed. The callback sets a failing status when the cleaned member
  // could not be recorded, marks a container it refused to handle at the top level, and leaves the
  // backup name empty when no copy was made. Each of these sends the whole archive to the
  // quarantine.
  if (context.coreStatus == LURCA_RC_SUCCESS && !context.topLevelContainer && !context.backupName.empty()) {
    return kQuarantineDone;
  }
  // The whole container goes: trace type 4, encrypted, no signature of the member.
  return MoveFileToQuarantine(trace.arcPath.c_str(), {.kind = trace_kinds::kFile.kind});
}

}  // namespace quarantine

using quarantine::ArchiveRemediationContext;
using quarantine::BufferRemediationContext;
using quarantine::FileRemediationContext;

// Runs inside the core's RemediateFile call, once for each phase. Verdict and outcome are answered
// through descriptor->stop, backup and operation requests through descriptor->operationAnswer.
// Nothing is returned to RemediateFile directly; it reads the context afterwards.
void FFRemediateFileCb(int phase, LurcaObjectDescriptor* descriptor) {
  static constexpr const char* kName = "FFRemediateFileCb";
  ScopeTrace trace(kName);
  if (!quarantine::UsableDescriptor(kName, descriptor)) return;
  auto* context = quarantine::UsableContext<FileRemediationContext>(kName, descriptor, quarantine::kFileRemediationTag);
  if (context == nullptr) return;
  quarantine::FileFix& fix = *context->fileFix;
  switch (phase) {
    case LURCA_PHASE_VERDICT:
      quarantine::NameThreatBeingCleaned(descriptor, fix);
      // Kept in the context because RemediateFile needs it after a failure, to choose between
      // leaving a system file alone and quarantining it.
      context->fileInfector = (descriptor->flags & LURCA_DESC_FILE_INFECTOR) != 0;
      descriptor->stop = context->fileInfector ? LURCA_ANSWER_DISINFECT : LURCA_ANSWER_NOT_INFECTOR;
      return;
    case LURCA_PHASE_REMEDIATION_DONE:
      context->coreStatus = descriptor->status;
      if (descriptor->status != LURCA_RC_SUCCESS) {
        trace.LogMessage("%s: LURCA returned operation status=<%s>", kName, GetLurcaResultText(descriptor->status));
        // The file was not cleaned, so its backup and the committed entry would describe a change
        // that never happened. The name is emptied as well, and RemediateFile does not drop it a
        // second time.
        if (!context->backupName.empty()) fix.DropRemediationBackup(context->backupName);
        descriptor->stop = LURCA_ANSWER_STOP;
      } else {
        descriptor->stop = LURCA_ANSWER_GO_ON;
      }
      return;
    case LURCA_PHASE_BACKUP: {
      // A second request for a backup keeps the first one.
      bool made = !context->backupName.empty();
      if (!made) {
        const quarantine::FileBackup copy =
            fix.BackupQuarantineFile(context->path.c_str(), quarantine::kTrailer, context->encrypt);
        // The copy says which form was really stored. Entry and file must agree on it, or a
        // restore would treat the bytes the wrong way.
        context->encrypt = copy.encrypted;
        context->backupName = copy.name;
        made = copy.made;
        // Compares the MD5 of the copied bytes with that of the scan, ignoring the case of the hex
        // digits. A file exchanged since the scan is refused here, before the core changes it.
        // Without an MD5 from the scan there is nothing to compare and the copy is accepted.
        if (made && !context->md5.empty() && !platform::EqualsNoCase(copy.contentMD5, context->md5)) {
          trace.LogError("%s: content of file<%s> is not the content the scan saw", kName, context->path);
          fix.DropRemediationBackup(context->backupName);
          made = false;
        }
        // The backup is recorded before the core changes the file, so that a crash
        // in between never leaves a cleaned file whose original nobody can restore.
        const FileFixSubject subject{.kind = context->traceType,
                                     .encrypt = context->encrypt,
                                     .folderStream = context->folderStream,
                                     .fileInfector = context->fileInfector,
                                     .hidden = context->hidden,
                                     .transient = context->transient,
                                     .crc8Low = context->crc8Low,
                                     .crc8High = context->crc8High,
                                     .md5 = context->md5,
                                     .detectionType = context->detectionType};
        const quarantine::QuarantinedCopy backup{.name = context->backupName,
                                                 .encrypted = context->encrypt,
                                                 .contentMD5 = copy.contentMD5,
                                                 .ownership = &copy.ownership};
        // Without a committed entry the backup could not be found for a restore, so it is removed
        // and the request is answered as failed.
        if (made && !fix.RecordRemediationBackup(context->path, subject, backup)) {
          trace.LogError("%s: could not record the backup of file<%s>", kName, context->path);
          fix.DropRemediationBackup(context->backupName);
          made = false;
        }
      }
      if (made) {
        descriptor->operationAnswer = LURCA_RC_SUCCESS;
      } else {
        trace.LogError("%s: failed to backup file<%s>! requesting abort.", kName, context->path);
        descriptor->operationAnswer = LURCA_RC_OPERATION_FAILED;
      }
      return;
    }
    default:
      // Phases outside the operation range leave the descriptor untouched.
      if (quarantine::IsOperationPhase(phase)) {
        descriptor->operationAnswer =
            quarantine::CarryOutOperation(fix, phase, descriptor->target, fix.GetRecordForRemediation());
      }
      return;
  }
}

// Works like the file callback, with two differences. The backup is recorded by RemediateBuffer
// after the core has finished, and the cleaned bytes have to be carried out of the callback in the
// context.
void FFRemediateBufferCb(int phase, LurcaObjectDescriptor* descriptor) {
  static constexpr const char* kName = "FFRemediateBufferCb";
  ScopeTrace trace(kName);
  if (!quarantine::UsableDescriptor(kName, descriptor)) return;
  auto* context =
      quarantine::UsableContext<BufferRemediationContext>(kName, descriptor, quarantine::kBufferRemediationTag);
  if (context == nullptr) return;
  quarantine::FileFix& fix = *context->fileFix;
  switch (phase) {
    case LURCA_PHASE_VERDICT:
      // A buffer has no other remedy here than disinfection. For anything but a file infector the
      // core is stopped, and RemediateBuffer moves the buffer to the quarantine as it is.
      if ((descriptor->flags & LURCA_DESC_FILE_INFECTOR) != 0) {
        descriptor->stop = LURCA_ANSWER_DISINFECT;
      } else {
        trace.LogError("%s: buffer is not a file infector! requesting abort.", kName);
        descriptor->stop = LURCA_ANSWER_STOP;
      }
      return;
    case LURCA_PHASE_REMEDIATION_DONE: {
      context->coreStatus = descriptor->status;
      if (descriptor->status != LURCA_RC_SUCCESS) {
        trace.LogMessage("%s: LURCA returned operation status=<%s>", kName, GetLurcaResultText(descriptor->status));
        if (!context->backupName.empty()) fix.DropRemediationBackup(context->backupName);
        descriptor->stop = LURCA_ANSWER_STOP;
        return;
      }
      descriptor->stop = LURCA_ANSWER_GO_ON;
      const std::uint32_t length = descriptor->cleanedLength;
      // A success without bytes is kept as a success; the context simply gains no new copy.
      if (descriptor->cleanedBuffer == nullptr || length == 0) return;
      // A second outcome replaces the first copy.
      std::free(context->cleaned);
      context->cleaned = nullptr;
      context->cleanedLength = 0;
      // A length above kMaxCleanedBuffer takes the same road as a failed allocation, so the size
      // the core names cannot make the engine reserve any amount of memory.
      void* copy = length <= quarantine::kMaxCleanedBuffer ? std::malloc(length) : nullptr;
      if (copy == nullptr) {
        trace.LogError("%s: could not allocate memory for remediated buffer", kName);
        // Nobody would get the cleaned buffer: it counts as not cleaned, and the
        // backup of a cleaning that did not happen goes.
        context->coreStatus = LURCA_RC_OUT_OF_MEMORY;
        fix.DropRemediationBackup(context->backupName);
        descriptor->stop = LURCA_ANSWER_STOP;
        return;
      }
      // The context needs bytes of its own, because they are handed to the caller after the core's
      // call has ended.
      std::memcpy(copy, descriptor->cleanedBuffer, length);
      context->cleaned = static_cast<BYTE*>(copy);
      context->cleanedLength = length;
      return;
    }
    case LURCA_PHASE_BACKUP: {
      bool made = !context->backupName.empty();
      // Only the buffer the request carried is backed up; the core cannot name another.
      const bool ours = descriptor->buffer == context->data && descriptor->bufferLength == context->length;
      if (!made && ours && context->data != nullptr && context->length != 0) {
        context->backupName = fix.BackupQuarantineBuffer(context->data, context->length);
        // An empty name is the sign of a failed backup, here and in RemediateBuffer.
        made = !context->backupName.empty();
      }
      if (made) {
        descriptor->operationAnswer = LURCA_RC_SUCCESS;
      } else {
        trace.LogError("%s: failed to backup buffer<%x,%d>! requesting abort.", kName, descriptor->buffer,
                       descriptor->bufferLength);
        descriptor->operationAnswer = LURCA_RC_OPERATION_FAILED;
      }
      return;
    }
    default:
      // Operations on files or registry keys are not carried out for a buffer. Other phases leave
      // the descriptor as it came.
      if (phase >= LURCA_PHASE_OPERATION_FIRST && phase <= 52) descriptor->operationAnswer = LURCA_RC_NOT_IMPLEMENTED;
      return;
  }
}

// Cleans a member in up to two rounds: disinfection for a file infector, then replacement of its
// content by a text. Other members and bad containers start with the replacement. actionType and
// remediationCount carry the state from one phase to the next, and the member is recorded only
// when the outcome is a success.
void FFRemediateArchiveCb(int phase, LurcaObjectDescriptor* descriptor) {
  static constexpr const char* kName = "FFRemediateArchiveCb";
  ScopeTrace trace(kName);
  if (!quarantine::UsableDescriptor(kName, descriptor)) return;
  auto* context =
      quarantine::UsableContext<ArchiveRemediationContext>(kName, descriptor, quarantine::kArchiveRemediationTag);
  if (context == nullptr) return;
  quarantine::FileFix& fix = *context->fileFix;
  // A container descriptor of another layout is treated as no container at all.
  const LurcaObjectDescriptor* parent = descriptor->parent;
  if (parent != nullptr && parent->size < sizeof(LurcaObjectDescriptor)) parent = nullptr;
  const bool topLevel = descriptor->parent == nullptr;
  const bool infector = (descriptor->flags & LURCA_DESC_FILE_INFECTOR) != 0;
  const bool badContainer = (descriptor->flags & LURCA_DESC_BAD_CONTAINER) != 0;
  const bool container = (descriptor->flags & LURCA_DESC_CONTAINER) != 0;
  // Sets the text, the answer and the action type together, so that the record will say 0 for
  // replaced content and not 1 for disinfected. Only the pointer is stored, so the text has to
  // outlive the callback.
  auto replaceContent = [&](const char16_t* text) {
    descriptor->replacementText = text;
    descriptor->stop = LURCA_ANSWER_REPLACE;
    context->actionType = 0;
  };
  switch (phase) {
    case LURCA_PHASE_VERDICT:
      quarantine::NameThreatBeingCleaned(descriptor, fix);
      if (badContainer || !infector) {
        replaceContent(quarantine::kContentRemovedText);
      } else {
        descriptor->stop = LURCA_ANSWER_DISINFECT;
        context->actionType = 1;
      }
      // Counts the rounds. With an infector, a first failure finds 1, switches to replacement and
      // raises it to 2; a second failure finds 2 and gives up.
      context->remediationCount = 1;
      return;
    case LURCA_PHASE_CONTAINER:
      if (container && topLevel) {
        // RemediateArchive reads this flag and then quarantines the whole archive, whatever status
        // the core ends with.
        context->topLevelContainer = true;
        descriptor->stop = LURCA_ANSWER_STOP;
      } else {
        descriptor->stop = LURCA_ANSWER_GO_ON;
      }
      return;
    case 2: descriptor->stop = topLevel ? LURCA_ANSWER_STOP : LURCA_ANSWER_GO_ON; return;
    case 3:
      // An inner container that could not be written back is replaced as a whole by a text of its
      // own.
      if (!context->topLevelContainer && container && descriptor->status == LURCA_RC_WRITE_FAILED) {
        replaceContent(quarantine::kArchiveRemovedText);
      } else {
        descriptor->stop = LURCA_ANSWER_GO_ON;
      }
      return;
    case LURCA_PHASE_REMEDIATION_DONE:
      context->coreStatus = descriptor->status;
      if (descriptor->status != LURCA_RC_SUCCESS) {
        if (badContainer || !infector || context->remediationCount >= 2) {
          trace.LogMessage("%s: LURCA returned operation status=<%s>, remdCount:%u, isFileInfector:%s badContainer:%s",
                           kName, GetLurcaResultText(descriptor->status), context->remediationCount,
                           quarantine::TrueFalse(infector), quarantine::TrueFalse(badContainer));
          // The backup is dropped only when the attempts are over. After a first failed
          // disinfection it stays, because the second round still changes the same member.
          if (!context->backupName.empty()) fix.DropRemediationBackup(context->backupName);
          descriptor->stop = LURCA_ANSWER_STOP;
        } else {
          // A file infector whose disinfection failed once: its content is replaced instead.
          replaceContent(quarantine::kContentRemovedText);
          ++context->remediationCount;
        }
        return;
      }
      // Without a backup nothing is recorded, and RemediateArchive will not count the member as
      // done either.
      if (!context->backupName.empty()) {
        // The archive type belongs to the container that holds the member, so it is taken from the
        // parent if there is a usable one.
        const std::int16_t type = parent != nullptr ? parent->archiveType : descriptor->archiveType;
        const quarantine::ArchiveMember member{.archivePath = context->archivePath.c_str(),
                                               .memberPath = context->memberPath.c_str(),
                                               .archiveType = static_cast<std::uint16_t>(type)};
        const FileFixSubject subject{.fileInfector = infector,
                                     .crc8Low = context->crc8Low,
                                     .crc8High = context->crc8High,
                                     .md5 = context->md5,
                                     .detectionType = context->detectionType};
        if (!fix.RecordArchiveRemediation(member, subject,
                                          static_cast<std::uint32_t>(context->actionType < 0 ? 1 : context->actionType),
                                          {.name = context->backupName, .encrypted = context->encrypt})) {
          // Unrecorded, the member counts as not cleaned: the whole archive goes.
          trace.LogError("%s: could not record the cleaned member of <%s>", kName, context->archivePath);
          context->coreStatus = LURCA_RC_REMEDIATION_FAILURE;
          fix.DropRemediationBackup(context->backupName);
        }
      }
      descriptor->stop = LURCA_ANSWER_GO_ON;
      return;
    case LURCA_PHASE_BACKUP: {
      const std::string source = quarantine::CoreText(descriptor->fileName);
      if (source.empty()) {
        trace.LogError("%s: unexpected source file path", kName);
        descriptor->operationAnswer = LURCA_RC_OPERATION_FAILED;
        return;
      }
      // Answers success without making a copy. If no other backup exists, the name stays empty and
      // RemediateArchive takes the whole archive.
      if (badContainer && (descriptor->flags & LURCA_DESC_BACKUP_CONTAINER) == 0) {
        descriptor->operationAnswer = LURCA_RC_SUCCESS;
        return;
      }
      std::string fullPath = quarantine::CoreText(descriptor->fullPath);
      if (fullPath.empty()) {
        trace.LogError("%s: full archive path is NULL", kName);
        descriptor->operationAnswer = LURCA_RC_OPERATION_FAILED;
        return;
      }
      bool made = !context->backupName.empty();
      if (!made) {
        const quarantine::FileBackup copy =
            fix.BackupQuarantineFile(source.c_str(), quarantine::kTrailer, context->encrypt);
        // RecordArchiveRemediation later uses this value, so it has to name the form that was
        // really stored.
        context->encrypt = copy.encrypted;
        context->backupName = copy.name;
        made = copy.made;
      }
      if (!made) {
        trace.LogMessage("%s: unable to create backup file, archivePath<%s>", kName, fullPath);
        descriptor->operationAnswer = LURCA_RC_OPERATION_FAILED;
        return;
      }
      // The member path ends up in an XML record, which cannot hold every character a name inside
      // an archive may contain.
      StringManipUtils::RemoveInvalidXMLChars(fullPath);
      // Cuts at the first bar, so nested containers stay in the member path:
      // "C:\a.zip|b.zip|c.exe" has its first bar at index 8 and gives "b.zip|c.exe". A path
      // without a bar is kept whole.
      const std::size_t bar = fullPath.find('|');
      context->memberPath = bar == std::string::npos ? fullPath : fullPath.substr(bar + 1);
      descriptor->operationAnswer = LURCA_RC_SUCCESS;
      return;
    }
    default:
      // The engine does not carry out file or registry operations while an archive member is being
      // cleaned.
      if (phase >= LURCA_PHASE_OPERATION_FIRST && phase <= 52) descriptor->operationAnswer = LURCA_RC_NOT_IMPLEMENTED;
      return;
  }
}
