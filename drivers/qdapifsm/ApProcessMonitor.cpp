// Process starts and exits: the process table, and the notifications that may stop a start.
#include "drivers/qdapifsm/ApDriver.h"
#include "platform/handles.h"
#include "platform/processes.h"
#include "platform/unique_handle.h"

namespace qdapifsm {

NTSTATUS ApDriver::StartProcessMonitoring() {
  const platform::UniqueHandle snapshot(platform::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (snapshot.get() == INVALID_HANDLE_VALUE) return STATUS_INSUFFICIENT_RESOURCES;
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = platform::Process32First(snapshot.get(), &entry); more;
       more = platform::Process32Next(snapshot.get(), &entry)) {
    const std::uint64_t pid = entry.th32ProcessID;
    if (pid == 0 || pid == systemProcessId_) continue;
    if (!NT_SUCCESS(processes_.Add(pid, entry.th32ParentProcessID, true))) continue;
    const platform::UniqueHandle process(platform::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE,
                                                               entry.th32ProcessID));
    if (process.get() == nullptr) continue;
    std::string image;
    if (platform::GetModuleFileNameEx(process.get(), nullptr, image, 32768) != 0) {
      processes_.SetImageName(pid, ApDeviceFormOf(image));
    }
  }
  return STATUS_SUCCESS;
}

void ApDriver::ReportProcessStart(std::uint64_t processId, std::uint64_t parentId, bool& denied) {
  denied = false;
  if ((flags_ & AP_FLAG_PROCESS_MONITOR) == 0) return;
  const std::optional<ApProcessEntry> process = processes_.Find(processId);
  if (!process || (process->flags & AP_PROCESS_HAS_IMAGE) == 0) return;
  ApNotificationPtr notification = ApBuildNotification(AP_CATEGORY_PROCESS, AP_OP_PROCESS_START, parentId, 0);
  bool parentNetwork = false;
  if (!NT_SUCCESS(ApAddTextAttribute(*notification, AP_ATTR_IMAGE_PATH, process->image)) ||
      !NT_SUCCESS(processes_.CopyImageName(parentId, notification->ProcessName, parentNetwork))) {
    return;
  }
  notification->SubjectProcessId = processId;
  if (parentNetwork || (process->flags & AP_PROCESS_NETWORK)) notification->TokenKind = AP_TOKEN_PROCESS;
  std::uint32_t verdict = 0;
  std::uint32_t replyFlags = 0;
  if (NT_SUCCESS(SendNotificationAndWait(notification, nullptr, nullptr, verdict, replyFlags))) {
    denied = verdict == AP_VERDICT_DENY;
  }
}

void ApDriver::ReportProcessExit(std::uint64_t processId) {
  const std::optional<ApProcessEntry> process = processes_.Find(processId);
  if (IsTrustedProcess(processId)) {
    lists_.Forget(processId);
  } else {
    lists_.Forget(processId);
    if ((flags_ & AP_FLAG_PROCESS_MONITOR) && process && (process->flags & AP_PROCESS_HAS_IMAGE)) {
      ApNotificationPtr notification =
          ApBuildNotification(AP_CATEGORY_PROCESS, AP_OP_PROCESS_EXIT, process->parentId, AP_NOTIFY_NO_REPLY);
      bool parentNetwork = false;
      if (NT_SUCCESS(ApAddTextAttribute(*notification, AP_ATTR_IMAGE_PATH, process->image))) {
        notification->SubjectProcessId = processId;
        if (!NT_SUCCESS(processes_.CopyImageName(process->parentId, notification->ProcessName, parentNetwork))) {
          ApCopyText(notification->ProcessName, kProcessNameMaxChars, "<NameNotAvailable>");
        }
        if (process->flags & AP_PROCESS_NETWORK) notification->TokenKind = AP_TOKEN_PROCESS;
        std::uint32_t verdict = 0;
        std::uint32_t replyFlags = 0;
        SendNotificationAndWait(notification, nullptr, nullptr, verdict, replyFlags);
      }
    }
  }
  processes_.Remove(processId);
}

void ApDriver::ProcessNotify(std::uint64_t parentId, std::uint64_t processId, bool create) {
  if (create) {
    processes_.Add(processId, parentId, false);
  } else {
    ReportProcessExit(processId);
  }
}

bool ApDriver::LoadImageNotify(std::string_view imageDeviceName, std::uint64_t processId) {
  if (processId == 0) return true;
  const auto seen = processes_.MarkSeen(processId);
  if (!seen || seen->second) return true;
  if (imageDeviceName.empty()) {
    processes_.Remove(processId);
    return true;
  }
  processes_.SetImageName(processId, imageDeviceName);
  bool denied = false;
  ReportProcessStart(processId, seen->first, denied);
  if (denied) processes_.Remove(processId);  // it ends here
  return !denied;
}

NTSTATUS ApDriver::ProcessNotifyEx(std::uint64_t processId, const ApCreateInfo* info) {
  if (info == nullptr) {
    ReportProcessExit(processId);
    return STATUS_SUCCESS;
  }
  processes_.Add(processId, info->parentId, true);
  processes_.SetImageName(processId, info->imageDeviceName);
  bool denied = false;
  ReportProcessStart(processId, info->parentId, denied);
  if (!denied) return STATUS_SUCCESS;
  processes_.Remove(processId);  // it is not created
  return STATUS_ACCESS_DENIED;
}

}  // namespace qdapifsm
