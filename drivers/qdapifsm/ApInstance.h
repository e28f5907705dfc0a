// One attached volume: its DOS name, and (Vista and later) the queue of operations
// pended for a user prompt with the four workers that ask again.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drivers/qdapifsm/ApNotification.h"
#include "drivers/qdapifsm/ApPort.h"

namespace qdapifsm {

// Volume device types and file systems, as instance setup is told them.
enum : std::uint32_t {
  FILE_DEVICE_CD_ROM_FILE_SYSTEM = 3,
  FILE_DEVICE_DISK_FILE_SYSTEM = 8,
  FILE_DEVICE_NETWORK_FILE_SYSTEM = 0x14
};
enum : std::uint32_t {
  FLT_FSTYPE_RAW = 1,
  FLT_FSTYPE_NTFS = 2,
  FLT_FSTYPE_FAT = 3,
  FLT_FSTYPE_CDFS = 4,
  FLT_FSTYPE_UDFS = 5,
  FLT_FSTYPE_MUP = 0xA,
  FLT_FSTYPE_EXFAT = 22
};
enum : std::uint32_t { FLTFL_INSTANCE_SETUP_MANUAL_ATTACHMENT = 0x2 };

struct ApVolume {
  std::string device;    // "\Device\HarddiskVolume1"
  char letter = 0;       // its drive letter; 0 for a volume without a disk device
  std::string guidName;  // "\??\Volume{...}" (48 characters) for such a volume
  std::string hostFolder;
};

// A request held for a prompt.
struct ApPending {
  ApNotificationPtr notification;
  std::uint32_t sequence = 0;
  std::shared_ptr<ApCallbackData> data;
  bool taken = false;
};

// Instance flags.
enum : std::uint32_t { AP_INSTANCE_QUEUE = 0x1 };  // the instance's queue exists

struct ApInstance {
  std::uint64_t Id() const { return reinterpret_cast<std::uintptr_t>(this); }

  std::uint32_t flags = 0;  // AP_INSTANCE_*
  std::uint32_t fileSystemType = 0;
  std::uint32_t deviceType = 0;
  ApVolume volume;
  std::string dosName;
  bool dosNameValid = false;

  std::mutex queueLock;
  std::deque<std::shared_ptr<ApPending>> queue;
  bool queueDisabled = false;
  std::condition_variable work;
  bool stop = false;
  std::vector<std::thread> workers;
};

// "C:" for a volume with a drive letter, else its GUID name as "\\?\Volume{...}\".
NTSTATUS ApResolveVolumeDosName(ApInstance& instance);

}  // namespace qdapifsm
