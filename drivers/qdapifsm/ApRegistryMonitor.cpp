// Registry key creation and value changes, asked of the client before they happen.
#include <cstring>
#include <vector>

#include "drivers/qdapifsm/ApDriver.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/unique_handle.h"

namespace qdapifsm {

namespace {

constexpr std::string_view kMachine = "\\REGISTRY\\MACHINE";
constexpr std::string_view kUser = "\\REGISTRY\\USER";

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && platform::EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// Opens a key named in the kernel's form; null when it does not exist.
HKEY OpenKernelKey(std::string_view path) {
  HKEY root = nullptr;
  std::string_view rest;
  for (const auto& [prefix, hive] : {std::pair{kMachine, HKEY_LOCAL_MACHINE}, std::pair{kUser, HKEY_USERS}}) {
    if (StartsNoCase(path, prefix) && (path.size() == prefix.size() || path[prefix.size()] == '\\')) {
      root = hive;
      rest = path.substr(std::min(path.size(), prefix.size() + 1));
    }
  }
  HKEY key = nullptr;
  if (root == nullptr || platform::RegOpenKeyEx(root, rest, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return nullptr;
  return key;
}

}  // namespace

// "\REGISTRY\MACHINE\..." becomes "HKLM\...", "\REGISTRY\USER\..." "HKU\...".
std::string ApShortenRegistryPath(std::string_view path) {
  const std::size_t bytes = platform::Utf16Length(path) * 2;
  if (bytes > 33 && StartsNoCase(path, kMachine)) return "HKLM" + std::string(path.substr(kMachine.size()));
  if (bytes > 27 && StartsNoCase(path, kUser)) return "HKU" + std::string(path.substr(kUser.size()));
  return std::string(path);
}

ApRegistryAnswer ApDriver::ReportRegistry(const ApRegistryQuestion& question) {
  ApNotificationPtr notification = ApBuildNotification(AP_CATEGORY_REGISTRY, question.operation, question.processId, 0);
  bool network = false;
  if (!NT_SUCCESS(ApAddTextAttribute(*notification, question.attribute, question.path))) {
    return {STATUS_INSUFFICIENT_RESOURCES};
  }
  if (question.data != nullptr) {
    if (NTSTATUS status = ApAddAttribute(*notification, AP_ATTR_VALUE_DATA, question.data, question.size);
        !NT_SUCCESS(status)) {
      return {status};
    }
    notification->ValueType = question.valueType;
  }
  if (NTSTATUS status = processes_.CopyImageName(question.processId, notification->ProcessName, network);
      !NT_SUCCESS(status)) {
    return {status};
  }
  if (network) notification->TokenKind = AP_TOKEN_FILE_REGISTRY;
  ApRegistryAnswer answer;
  std::uint32_t replyFlags = 0;
  answer.status = SendNotificationAndWait(notification, nullptr, nullptr, answer.verdict, replyFlags);
  return answer;
}

NTSTATUS ApDriver::RegistryPreCreateKey(std::uint64_t processId, std::string_view keyPath) {
  if ((flags_ & AP_FLAG_REGISTRY_CALLBACK) == 0 || IsTrustedProcess(processId) || keyPath.empty()) {
    return STATUS_SUCCESS;
  }
  if (const platform::UniqueKey key{OpenKernelKey(keyPath)}) {
    return STATUS_SUCCESS;  // it exists: creating it only opens it
  }
  const std::string path = ApShortenRegistryPath(keyPath);
  if (denials_.Check(path, clock_.NowMs())) return STATUS_ACCESS_DENIED;
  const ApRegistryAnswer answer = ReportRegistry(
      {.operation = AP_OP_REG_CREATE_KEY, .processId = processId, .attribute = AP_ATTR_KEY_PATH, .path = path});
  if (!NT_SUCCESS(answer.status) || answer.verdict != AP_VERDICT_DENY) return STATUS_SUCCESS;
  denials_.Remember(path, clock_.NowMs());
  return STATUS_ACCESS_DENIED;
}

NTSTATUS ApDriver::RegistryPreSetValue(const ApValueSet& change) {
  if ((flags_ & AP_FLAG_REGISTRY_CALLBACK) == 0 || IsTrustedProcess(change.processId)) return STATUS_SUCCESS;
  const std::string_view keyPath = change.keyPath;
  const std::string_view valueName = change.valueName;
  const std::uint8_t* data = change.data;
  const std::size_t size = change.size;
  if (valueName.empty() || (size != 0 && data == nullptr)) return STATUS_SUCCESS;
  std::uint32_t operation = AP_OP_REG_NEW_VALUE;
  // Closed at the end of this block, before the service is asked.
  if (const platform::UniqueKey key{OpenKernelKey(keyPath)}) {
    DWORD storedSize = 0;
    if (platform::RegQueryValueEx(key.get(), valueName, nullptr, nullptr, &storedSize) == ERROR_SUCCESS) {
      std::vector<BYTE> stored(storedSize);
      DWORD read = storedSize;
      const bool same =
          storedSize == size &&
          platform::RegQueryValueEx(key.get(), valueName, nullptr, stored.data(), &read) == ERROR_SUCCESS &&
          read == size && (size == 0 || std::memcmp(stored.data(), data, size) == 0);
      if (same) return STATUS_SUCCESS;  // the type is not compared
      operation = AP_OP_REG_CHANGE_VALUE;
    }
  }
  const std::string path = ApShortenRegistryPath(std::string(keyPath) + "\\" + std::string(valueName));
  static const std::uint8_t kNoData = 0;
  const ApRegistryAnswer answer = ReportRegistry({.operation = operation,
                                                  .processId = change.processId,
                                                  .attribute = AP_ATTR_VALUE_PATH,
                                                  .path = path,
                                                  .data = size == 0 ? &kNoData : data,
                                                  .size = size,
                                                  .valueType = change.type});
  return NT_SUCCESS(answer.status) && answer.verdict == AP_VERDICT_DENY ? STATUS_ACCESS_DENIED : STATUS_SUCCESS;
}

}  // namespace qdapifsm
