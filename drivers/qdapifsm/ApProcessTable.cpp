#include "drivers/qdapifsm/ApProcessTable.h"

#include <cstring>

#include "drivers/qdapifsm/ApLimits.h"
#include "platform/drives.h"
#include "platform/text.h"

namespace qdapifsm {

namespace {

constexpr std::string_view kUncPrefix = "\\??\\UNC\\";
constexpr std::string_view kRedirectorPrefix = "\\Device\\LanmanRedirector\\";

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && platform::EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// The mount manager's answer: the drive letter whose device is this one.
char LetterOfDevice(std::string_view device) {
  const DWORD drives = platform::GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if ((drives & (1u << i)) == 0) continue;
    const char name[3] = {static_cast<char>('A' + i), ':', 0};
    std::string target;
    if (platform::QueryDosDevice(name, target) != 0 && platform::EqualsNoCase(target, device)) return name[0];
  }
  return 0;
}

}  // namespace

NTSTATUS ApDosFormOf(std::string_view deviceName, std::string& dosName, bool& network) {
  network = false;
  dosName.clear();
  if (StartsNoCase(deviceName, kUncPrefix)) {
    dosName = "\\" + std::string(deviceName.substr(kUncPrefix.size() - 1));
    network = true;
    return STATUS_SUCCESS;
  }
  if (StartsNoCase(deviceName, kRedirectorPrefix)) {
    dosName = "\\" + std::string(deviceName.substr(kRedirectorPrefix.size() - 1));
    network = true;
    return STATUS_SUCCESS;
  }
  std::size_t third = std::string_view::npos;
  for (std::size_t i = 0, seen = 0; i < deviceName.size(); ++i) {
    if (deviceName[i] == '\\' && ++seen == 3) {
      third = i;
      break;
    }
  }
  if (deviceName.empty() || third == std::string_view::npos) return STATUS_OBJECT_NAME_INVALID;
  const std::string_view device = deviceName.substr(0, third);
  if (platform::Utf16Length(device) > kDevicePartMaxChars) return STATUS_OBJECT_NAME_INVALID;
  const char letter = LetterOfDevice(device);
  if (letter == 0) return STATUS_OBJECT_NAME_NOT_FOUND;
  dosName = std::string{letter, ':'} + std::string(deviceName.substr(third));
  return STATUS_SUCCESS;
}

std::string ApDeviceFormOf(std::string_view windowsPath) {
  if (windowsPath.size() > 2 && windowsPath[0] == '\\' && windowsPath[1] == '\\') {
    return std::string(kUncPrefix) + std::string(windowsPath.substr(2));
  }
  if (windowsPath.size() < 3 || windowsPath[1] != ':' || windowsPath[2] != '\\') return {};
  std::string device;
  if (platform::QueryDosDevice(windowsPath.substr(0, 2), device) == 0) return {};
  return device + std::string(windowsPath.substr(2));
}

NTSTATUS ApProcessTable::Add(std::uint64_t processId, std::uint64_t parentId, bool seen) {
  std::lock_guard lock(mutex_);
  if (entries_.size() >= kProcessTableCapacity && entries_.count(processId) == 0) return STATUS_INSUFFICIENT_RESOURCES;
  entries_[processId] = ApProcessEntry{processId, parentId, {}, seen ? AP_PROCESS_SEEN : 0u};
  return STATUS_SUCCESS;
}

bool ApProcessTable::AddIfAbsent(std::uint64_t processId, std::uint64_t parentId, bool seen) {
  std::lock_guard lock(mutex_);
  if (entries_.count(processId) != 0 || entries_.size() >= kProcessTableCapacity) return false;
  entries_[processId] = ApProcessEntry{processId, parentId, {}, seen ? AP_PROCESS_SEEN : 0u};
  return true;
}

void ApProcessTable::Remove(std::uint64_t processId) {
  std::lock_guard lock(mutex_);
  entries_.erase(processId);
}

std::optional<std::pair<std::uint64_t, bool>> ApProcessTable::MarkSeen(std::uint64_t processId) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(processId);
  if (it == entries_.end()) return std::nullopt;
  const bool before = (it->second.flags & AP_PROCESS_SEEN) != 0;
  it->second.flags |= AP_PROCESS_SEEN;
  return std::make_pair(it->second.parentId, before);
}

NTSTATUS ApProcessTable::SetImageName(std::uint64_t processId, std::string_view deviceName) {
  std::string dos;
  bool network = false;
  const NTSTATUS status = ApDosFormOf(deviceName, dos, network);
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(processId);
  if (it == entries_.end()) return STATUS_INVALID_PARAMETER;
  it->second.flags &= ~(AP_PROCESS_HAS_IMAGE | AP_PROCESS_NETWORK);
  it->second.image.clear();
  if (!NT_SUCCESS(status)) return status;
  it->second.image = std::move(dos);
  it->second.flags |= AP_PROCESS_HAS_IMAGE | (network ? AP_PROCESS_NETWORK : 0u);
  return STATUS_SUCCESS;
}

std::optional<ApProcessEntry> ApProcessTable::Find(std::uint64_t processId) const {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(processId);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

NTSTATUS ApProcessTable::CopyImageName(std::uint64_t processId, char16_t (&area)[260], bool& network) const {
  const std::optional<ApProcessEntry> entry = Find(processId);
  if (!entry || (entry->flags & AP_PROCESS_HAS_IMAGE) == 0) return STATUS_OBJECT_NAME_NOT_FOUND;
  const std::u16string image = platform::Utf8ToUtf16(entry->image);
  if (image.size() > kProcessNameMaxChars) return STATUS_OBJECT_NAME_NOT_FOUND;
  std::memset(area, 0, sizeof area);
  std::memcpy(area, image.data(), image.size() * sizeof(char16_t));
  network = (entry->flags & AP_PROCESS_NETWORK) != 0;
  return STATUS_SUCCESS;
}

std::size_t ApProcessTable::Count() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace qdapifsm
