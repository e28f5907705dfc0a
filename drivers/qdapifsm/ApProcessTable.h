// Every running process with its parent and its image path in DOS form; it names the
// requester of every file and registry notification.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "drivers/qdapifsm/ApRecords.h"

namespace qdapifsm {

enum : std::uint32_t { AP_PROCESS_SEEN = 0x1, AP_PROCESS_HAS_IMAGE = 0x2, AP_PROCESS_NETWORK = 0x4 };

struct ApProcessEntry {
  std::uint64_t processId = 0;
  std::uint64_t parentId = 0;
  std::string image;  // DOS form, present with AP_PROCESS_HAS_IMAGE
  std::uint32_t flags = 0;
};

// The DOS form of an image path in device form: "\??\UNC\s\x" and
// "\Device\LanmanRedirector\s\x" give "\\s\x" (network), "\Device\HarddiskVolume1\x"
// gives "C:\x" through the drive map. STATUS_OBJECT_NAME_INVALID for a name without
// three backslashes or with a device part over 259 characters, STATUS_OBJECT_NAME_NOT_FOUND
// for a device without a drive letter.
NTSTATUS ApDosFormOf(std::string_view deviceName, std::string& dosName, bool& network);

// The device form of a Windows path ("C:\x" -> "\Device\HarddiskVolume1\x", "\\s\x" ->
// "\??\UNC\s\x"); empty when the path names no drive or share.
std::string ApDeviceFormOf(std::string_view windowsPath);

class ApProcessTable {
 public:
  // A process with the same id is replaced (its id was reused).
  NTSTATUS Add(std::uint64_t processId, std::uint64_t parentId, bool seen);
  // Adds the process unless the table has it already; true when added.
  bool AddIfAbsent(std::uint64_t processId, std::uint64_t parentId, bool seen);
  void Remove(std::uint64_t processId);
  // Marks the process seen: its parent and whether it was seen before; nullopt when absent.
  std::optional<std::pair<std::uint64_t, bool>> MarkSeen(std::uint64_t processId);
  // Sets the image from its device form; on failure the process keeps no image path.
  NTSTATUS SetImageName(std::uint64_t processId, std::string_view deviceName);
  std::optional<ApProcessEntry> Find(std::uint64_t processId) const;
  // The image path into a 260-character area, 0-terminated; a process without an image
  // or one longer than 259 characters: STATUS_OBJECT_NAME_NOT_FOUND.
  NTSTATUS CopyImageName(std::uint64_t processId, char16_t (&area)[260], bool& network) const;
  std::size_t Count() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::uint64_t, ApProcessEntry> entries_;
};

}  // namespace qdapifsm
