// The file side: which creates, renames and closes are reported or refused, the
// modified flag of each stream, and the verdict cache's use.
#include "drivers/qdapifsm/ApDriver.h"

namespace qdapifsm {

namespace {

constexpr std::uint32_t kWriteAccess = FILE_WRITE_DATA | FILE_APPEND_DATA;

bool Replaces(std::uint32_t disposition) {
  return disposition == FILE_SUPERSEDE || disposition == FILE_OVERWRITE || disposition == FILE_OVERWRITE_IF;
}

ApPreOp Refuse(ApCallbackData& data) {
  data.status = STATUS_ACCESS_DENIED;
  return ApPreOp::Complete;
}

}  // namespace

std::string ApDriver::PathForm(const ApInstance& instance, std::string_view name) const {
  const std::string& device = instance.volume.device;
  const std::string_view tail = device.size() >= 2 ? std::string_view(device).substr(device.size() - 2) : device;
  return std::string(tail) + std::string(name.substr(std::min(device.size(), name.size())));
}

bool ApDriver::RequesterLetThrough(const ApCallbackData& data, bool& refused) {
  refused = false;
  if (IsTrustedProcess(data.processId) && !(data.processId == systemProcessId_ && data.remote)) return true;
  refused = lists_.Contains(ApList::Denied, data.processId);
  return false;
}

NTSTATUS ApDriver::FillFileNotification(ApPortNotification& notification, const ApCallbackData& data) {
  if (data.instance == nullptr || !data.instance->dosNameValid) return STATUS_OBJECT_NAME_INVALID;
  if (!ApCopyText(notification.VolumeName, kVolumeNameMaxChars, data.instance->dosName)) {
    return STATUS_OBJECT_NAME_INVALID;
  }
  bool network = false;
  if (data.processId == systemProcessId_) {
    ApCopyText(notification.ProcessName, kProcessNameMaxChars, "Remote Process");
  } else if (NTSTATUS status = processes_.CopyImageName(data.processId, notification.ProcessName, network);
             !NT_SUCCESS(status)) {
    return status;
  }
  // The host has no tokens to hand over: the kind tells the client, the handle stays 0.
  if (network) notification.TokenKind = AP_TOKEN_FILE_REGISTRY;
  // One that does not fit leaves the client to ask for the process's user itself: the
  // operation is reported all the same.
  if (data.user) static_cast<void>(ApAddAttribute(notification, AP_ATTR_USER, &*data.user, sizeof *data.user));
  return STATUS_SUCCESS;
}

ApPreOp ApDriver::PreCreate(const std::shared_ptr<ApCallbackData>& d) {
  ApCallbackData& data = *d;
  if ((flags_ & AP_FLAG_FILE_MONITOR) == 0) return ApPreOp::SuccessNoCallback;
  const std::uint32_t disposition = data.createOptions >> 24;
  // A file replaced in place is not the file that was found clean, whoever replaces it.
  if (Replaces(disposition) && data.instance != nullptr && !data.name.empty()) {
    cache_.Remove(data.name, data.instance->Id());
  }
  bool refused = false;
  if (RequesterLetThrough(data, refused)) return ApPreOp::SuccessNoCallback;
  if (refused) return Refuse(data);
  if (data.volumeOpen || data.pagingFile || data.openTargetDirectory ||
      (data.createOptions & (FILE_CREATE_TREE_CONNECTION | FILE_DELETE_ON_CLOSE)) != 0) {
    return ApPreOp::SuccessNoCallback;
  }
  bool writeWanted = (data.desiredAccess & kWriteAccess) != 0;
  ApFileProbe* prober = probe_.load();
  if (data.name.empty() || data.instance == nullptr || prober == nullptr) return ApPreOp::SuccessNoCallback;

  ApProbe probe;
  const NTSTATUS probed = prober->Probe(data, probe);
  if (probed == STATUS_OBJECT_NAME_NOT_FOUND) {
    probe.exists = false;
  } else if (!NT_SUCCESS(probed)) {
    return ApPreOp::SuccessNoCallback;
  }
  if (probe.stream != 0) data.stream = probe.stream;
  if (probe.identity) data.identity = probe.identity;
  const bool modified = probe.exists && !probe.directory && StreamModified(probe.stream).value_or(false);
  // A file someone may be writing is judged afresh at every open, and never kept as clean.
  const bool beingWritten = probe.exists && !probe.directory && probe.beingWritten;
  if (beingWritten) cache_.Remove(data.name, data.instance->Id());

  std::uint32_t code = 0;
  if (probe.exists) {
    if (probe.directory || disposition == FILE_CREATE) return ApPreOp::SuccessNoCallback;
    if (writeWanted || Replaces(disposition)) {
      if (!extensions_.Watched(data.name)) return ApPreOp::SuccessNoCallback;
      code = AP_OP_FILE_OPEN_WRITE;
      // Whatever the answer, the file may change: it is found clean again at its close.
      cache_.Remove(data.name, data.instance->Id());
    } else {
      if ((data.desiredAccess & (FILE_READ_DATA | FILE_EXECUTE)) == 0 || !extensions_.Watched(data.name)) {
        return ApPreOp::SuccessNoCallback;
      }
      if (!modified && !beingWritten && cache_.Lookup(data.name, data.instance->Id(), data.identity)) {
        return ApPreOp::SuccessNoCallback;
      }
      code = AP_OP_FILE_OPEN_READ;
    }
  } else {
    if (disposition == FILE_OPEN || disposition == FILE_OVERWRITE) return ApPreOp::SuccessNoCallback;
    if (data.createOptions & FILE_DIRECTORY_FILE) {
      code = AP_OP_DIRECTORY_CREATE;
      writeWanted = false;
    } else {
      if (!extensions_.Watched(data.name)) return ApPreOp::SuccessNoCallback;
      code = AP_OP_FILE_CREATE;
    }
  }

  ApNotificationPtr notification = ApBuildNotification(AP_CATEGORY_FILE, code, data.processId, 0);
  if (!NT_SUCCESS(ApAddTextAttribute(*notification, AP_ATTR_PATH, PathForm(*data.instance, data.name))) ||
      !NT_SUCCESS(FillFileNotification(*notification, data))) {
    return ApPreOp::SuccessNoCallback;
  }
  std::uint32_t verdict = 0;
  std::uint32_t replyFlags = 0;
  const NTSTATUS sent = SendNotificationAndWait(notification, d, data.instance, verdict, replyFlags);
  if (!NT_SUCCESS(sent)) return ApPreOp::SuccessNoCallback;
  switch (verdict) {
    case AP_VERDICT_ALLOW:
      if (code == AP_OP_FILE_OPEN_READ && modified) {
        data.completionContext = kPostCreateClearModified;
        return ApPreOp::SuccessWithCallback;
      }
      if (code == AP_OP_FILE_OPEN_READ) {
        if ((replyFlags & AP_REPLY_NO_CACHE) == 0 && !beingWritten) {
          cache_.Add(data.name, data.instance->Id(), data.identity, data.stillStable);
        }
        return ApPreOp::SuccessNoCallback;
      }
      if (writeWanted) {
        data.completionContext = kPostCreateTrackStream;
        return ApPreOp::SuccessWithCallback;
      }
      return ApPreOp::SuccessNoCallback;
    case AP_VERDICT_DENY:
      if (code == AP_OP_FILE_OPEN_WRITE || code == AP_OP_FILE_OPEN_READ) cache_.Remove(data.name, data.instance->Id());
      return Refuse(data);
    case AP_VERDICT_RETRY_AS_IRP: return ApPreOp::DisallowFastIo;
    case AP_VERDICT_PENDED: return ApPreOp::Pending;
    default: return ApPreOp::SuccessNoCallback;
  }
}

void ApDriver::PostCreate(const std::shared_ptr<ApCallbackData>& d, NTSTATUS createStatus) {
  if (!NT_SUCCESS(createStatus) || createStatus == STATUS_REPARSE) return;
  if (d->completionContext & kPostCreateClearModified) SetStreamModified(d->stream, false);
  if (d->completionContext & kPostCreateTrackStream) TrackStream(d->stream);
}

ApPreOp ApDriver::PreWrite(const std::shared_ptr<ApCallbackData>& d) {
  if (flags_ & AP_FLAG_FILE_MONITOR) SetStreamModified(d->stream, true);
  return ApPreOp::SuccessNoCallback;
}

ApPreOp ApDriver::PreSetInformation(const std::shared_ptr<ApCallbackData>& d) {
  ApCallbackData& data = *d;
  if ((flags_ & AP_FLAG_FILE_MONITOR) == 0 || data.infoClass != FileRenameInformation) {
    return ApPreOp::SuccessNoCallback;
  }
  if (data.instance == nullptr || data.name.empty() || data.targetName.empty()) return ApPreOp::SuccessNoCallback;
  // After a rename neither name stands for the file that was found clean under it.
  cache_.Remove(data.name, data.instance->Id());
  cache_.Remove(data.targetName, data.instance->Id());
  bool refused = false;
  if (RequesterLetThrough(data, refused)) return ApPreOp::SuccessNoCallback;
  if (refused) return Refuse(data);
  if (!extensions_.Watched(data.name) && !extensions_.Watched(data.targetName)) return ApPreOp::SuccessNoCallback;
  ApNotificationPtr notification = ApBuildNotification(AP_CATEGORY_FILE, AP_OP_FILE_RENAME, data.processId, 0);
  if (!NT_SUCCESS(ApAddTextAttribute(*notification, AP_ATTR_SOURCE_PATH, PathForm(*data.instance, data.name))) ||
      !NT_SUCCESS(ApAddTextAttribute(*notification, AP_ATTR_TARGET_PATH, PathForm(*data.instance, data.targetName))) ||
      !NT_SUCCESS(FillFileNotification(*notification, data))) {
    return ApPreOp::SuccessNoCallback;
  }
  std::uint32_t verdict = 0;
  std::uint32_t replyFlags = 0;
  if (!NT_SUCCESS(SendNotificationAndWait(notification, d, data.instance, verdict, replyFlags))) {
    return ApPreOp::SuccessNoCallback;
  }
  switch (verdict) {
    case AP_VERDICT_DENY: return Refuse(data);
    case AP_VERDICT_RETRY_AS_IRP: return ApPreOp::DisallowFastIo;
    case AP_VERDICT_PENDED: return ApPreOp::Pending;
    default: return ApPreOp::SuccessNoCallback;
  }
}

ApPreOp ApDriver::PreCleanup(const std::shared_ptr<ApCallbackData>& d) {
  ApCallbackData& data = *d;
  if ((flags_ & AP_FLAG_FILE_MONITOR) == 0 || data.pipeOrMailslot || !data.writeAccess) {
    return ApPreOp::SuccessNoCallback;
  }
  const std::optional<bool> modified = StreamModified(data.stream);
  if (!modified) return ApPreOp::SuccessNoCallback;
  if (IsTrustedProcess(data.processId) && data.processId != systemProcessId_) return ApPreOp::SuccessNoCallback;
  if (data.name.empty() || data.instance == nullptr || !*modified || !extensions_.Watched(data.name)) {
    return ApPreOp::SuccessNoCallback;
  }
  ApNotificationPtr notification = ApBuildNotification(AP_CATEGORY_FILE, AP_OP_FILE_CLOSE_MODIFIED, data.processId, 0);
  if (!NT_SUCCESS(ApAddTextAttribute(*notification, AP_ATTR_PATH, PathForm(*data.instance, data.name))) ||
      !NT_SUCCESS(FillFileNotification(*notification, data))) {
    return ApPreOp::SuccessNoCallback;
  }
  auto record = std::make_shared<ApCleanupRecord>();
  record->notification = std::move(notification);
  record->name = data.name;
  record->stream = data.stream;
  data.cleanupRecord = std::move(record);
  return ApPreOp::Synchronize;
}

bool ApDriver::PostCleanup(const std::shared_ptr<ApCallbackData>& d, bool draining) {
  const std::shared_ptr<ApCleanupRecord> record = std::move(d->cleanupRecord);
  if (record == nullptr) return false;
  std::uint32_t verdict = 0;
  std::uint32_t replyFlags = 0;
  bool sent = false;
  if (!draining) {
    sent = NT_SUCCESS(SendNotificationAndWait(record->notification, d, d->instance, verdict, replyFlags));
  }
  if (sent) SetStreamModified(record->stream, false);
  if (sent && verdict == AP_VERDICT_ALLOW && (replyFlags & AP_REPLY_NO_CACHE) == 0) {
    cache_.Add(record->name, d->instance->Id(), d->identity, d->stillStable);
  } else if (verdict == AP_VERDICT_DENY) {
    cache_.Remove(record->name, d->instance->Id());
  }
  // The last handle is gone: a context with nothing to remember goes with it.
  if (StreamModified(record->stream) == std::optional<bool>(false)) ForgetStream(record->stream);
  return verdict == AP_VERDICT_PENDED;
}

}  // namespace qdapifsm
