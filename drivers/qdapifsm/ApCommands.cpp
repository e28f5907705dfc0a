// The client's side of the port: connect, disconnect and the commands.
#include <cstring>

#include "drivers/qdapifsm/ApDriver.h"
#include "platform/sysinfo.h"

namespace qdapifsm {

bool ApDriver::PortConnect(ApPortChannel* channel) {
  std::lock_guard lock(portMutex_);
  if (channel_ != nullptr || (flags_ & AP_FLAG_PORT) == 0) return false;
  channel_ = channel;
  return true;
}

void ApDriver::PortDisconnect() {
  if (flags_ & AP_FLAG_FILE_MONITOR) {
    SetFileMonitor(false);
    cache_.Flush(std::nullopt);
  }
  SetFlag(AP_FLAG_PROCESS_MONITOR, false);
  if (flags_ & AP_FLAG_REGISTRY_CALLBACK) UnregisterRegistryCallback();
  {
    std::unique_lock lock(clientProcessLock_);
    clientProcess_.reset();
  }
  std::lock_guard lock(portMutex_);
  channel_ = nullptr;
}

void ApDriver::SetFileMonitorObserver(std::function<void(bool on)> observer) {
  std::lock_guard lock(observerMutex_);
  fileMonitorObserver_ = std::move(observer);
}

void ApDriver::SetFileMonitor(bool on) {
  SetFlag(AP_FLAG_FILE_MONITOR, on);
  std::lock_guard lock(observerMutex_);
  if (fileMonitorObserver_) fileMonitorObserver_(on);
}

NTSTATUS ApDriver::RegisterRegistryCallback() {
  // From Vista on the callback needs this filter's instance on the system volume.
  if (version_ >= kVersionVista) {
    std::string windows;
    if (platform::GetWindowsDirectory(windows) == 0) windows.clear();
    if (windows.size() < 2 || InstanceOfLetter(windows[0]) == nullptr) return STATUS_FLT_INSTANCE_NOT_FOUND;
  }
  SetFlag(AP_FLAG_REGISTRY_CALLBACK, true);
  return STATUS_SUCCESS;
}

void ApDriver::UnregisterRegistryCallback() { SetFlag(AP_FLAG_REGISTRY_CALLBACK, false); }

NTSTATUS ApDriver::SetMonitor(std::uint32_t monitor, bool on) {
  switch (monitor) {
    case AP_MONITOR_FILE:
      SetFileMonitor(on);
      if (!on) cache_.Flush(std::nullopt);
      return STATUS_SUCCESS;
    case AP_MONITOR_REGISTRY:
      if (!on) {
        if (flags_ & AP_FLAG_REGISTRY_CALLBACK) UnregisterRegistryCallback();
        return STATUS_SUCCESS;
      }
      return (flags_ & AP_FLAG_REGISTRY_CALLBACK) ? STATUS_SUCCESS : RegisterRegistryCallback();
    case AP_MONITOR_PROCESS:
      if (on && (flags_.fetch_or(AP_FLAG_PROCESS_MONITOR) & AP_FLAG_PROCESS_MONITOR)) return STATUS_ALREADY_REGISTERED;
      if (!on) SetFlag(AP_FLAG_PROCESS_MONITOR, false);
      return STATUS_SUCCESS;
    default: return STATUS_INVALID_PARAMETER;
  }
}

ApCommandReply ApDriver::GetPids(ApList list, std::uint8_t* output, std::size_t outputLength) {
  const std::vector<std::uint64_t> ids = lists_.Entries(list);
  const std::size_t needed = ids.size() * 4;
  if (needed > outputLength || (needed > 0 && output == nullptr)) return {STATUS_BUFFER_TOO_SMALL};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto low = static_cast<std::uint32_t>(ids[i]);
    std::memcpy(output + i * 4, &low, 4);
  }
  return {STATUS_SUCCESS, static_cast<std::uint32_t>(needed)};
}

ApCommandReply ApDriver::PortMessage(const ApCommandMessage& message) {
  if (message.input == nullptr || message.inputLength < 4) return {STATUS_INVALID_PARAMETER};
  ApPortCommand command{};
  std::memcpy(&command, message.input, std::min(message.inputLength, sizeof command));
  const std::uint64_t pid = command.Argument & 0xFFFFFFFFu;
  const bool on = command.Enable == 1;
  auto* out = static_cast<std::uint8_t*>(message.output);
  const std::size_t outputLength = message.outputLength;
  const bool hasArgument = message.inputLength >= kApCommandArgumentSize;
  const bool misaligned = out != nullptr && (reinterpret_cast<std::uintptr_t>(out) & 3) != 0;
  // Output of four bytes: a missing or short buffer, then a misaligned one.
  const auto word = [&](std::uint32_t value) -> ApCommandReply {
    if (out == nullptr || outputLength < 4) return {STATUS_INVALID_PARAMETER};
    if (misaligned) return {STATUS_DATATYPE_MISALIGNMENT};
    std::memcpy(out, &value, 4);
    return {STATUS_SUCCESS, 4};
  };
  const ApCommandReply invalid{STATUS_INVALID_PARAMETER};
  switch (command.Command) {
    case AP_CMD_GET_VERSION: return word(3u | (1u << 16));
    case AP_CMD_SET_MONITOR:
      return {hasArgument ? SetMonitor(static_cast<std::uint32_t>(command.Argument), on) : STATUS_INVALID_PARAMETER};
    case AP_CMD_SET_EXTENSIONS: {
      if (message.inputLength < 8) return invalid;
      const NTSTATUS status =
          extensions_.Set(static_cast<const std::uint8_t*>(message.input) + 8, message.inputLength - 8);
      cache_.Flush(std::nullopt);
      return {status};
    }
    case AP_CMD_ADD_ALLOWED_PID: {
      if (!hasArgument) return invalid;
      const NTSTATUS status = lists_.Add(ApList::Allowed, pid);
      if (pid == message.callerProcessId && message.callerProcessId != 0) {
        std::unique_lock lock(clientProcessLock_);
        if (!clientProcess_) clientProcess_ = message.callerProcessId;
      }
      return {status};
    }
    case AP_CMD_REMOVE_ALLOWED_PID:
      return {hasArgument ? lists_.Remove(ApList::Allowed, pid) : STATUS_INVALID_PARAMETER};
    case AP_CMD_IS_ALLOWED_PID: return hasArgument ? word(lists_.Contains(ApList::Allowed, pid) ? 1 : 0) : invalid;
    case AP_CMD_GET_ALLOWED_PIDS:
    case AP_CMD_GET_EXEMPT_PIDS:
      if (misaligned) return {STATUS_DATATYPE_MISALIGNMENT};
      return GetPids(command.Command == AP_CMD_GET_ALLOWED_PIDS ? ApList::Allowed : ApList::Denied, out, outputLength);
    case AP_CMD_GET_ALLOWED_PIDS_SIZE:
      return word(static_cast<std::uint32_t>(lists_.Entries(ApList::Allowed).size() * 4));
    case AP_CMD_CLEAR_ALLOWED_PIDS: lists_.Clear(ApList::Allowed); return {STATUS_SUCCESS};
    case AP_CMD_ADD_EXEMPT_PID: return {hasArgument ? lists_.Add(ApList::Denied, pid) : STATUS_INVALID_PARAMETER};
    case AP_CMD_REMOVE_EXEMPT_PID: return {hasArgument ? lists_.Remove(ApList::Denied, pid) : STATUS_INVALID_PARAMETER};
    case AP_CMD_IS_EXEMPT_PID: return hasArgument ? word(lists_.Contains(ApList::Denied, pid) ? 1 : 0) : invalid;
    case AP_CMD_GET_EXEMPT_PIDS_SIZE:
      return word(static_cast<std::uint32_t>(lists_.Entries(ApList::Denied).size() * 4));
    case AP_CMD_CLEAR_EXEMPT_PIDS: lists_.Clear(ApList::Denied); return {STATUS_SUCCESS};
    case AP_CMD_FLUSH_CACHE: cache_.Flush(std::nullopt); return {STATUS_SUCCESS};
    default: return invalid;
  }
}

}  // namespace qdapifsm
