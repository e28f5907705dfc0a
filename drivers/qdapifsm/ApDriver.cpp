#include "drivers/qdapifsm/ApDriver.h"

#include <algorithm>

#include "platform/drives.h"
#include "platform/files.h"
#include "platform/sysinfo.h"
#include "platform/text.h"
#include "platform/threads.h"

namespace qdapifsm {

namespace {

// The newest version value the machine's profile makes available.
std::uint32_t PlatformVersion(bool& vistaSp1) {
  vistaSp1 = false;
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (!platform::GetVersionEx(&info) || info.dwPlatformId != 2) return 0;
  const std::uint32_t value = (info.dwMajorVersion << 24) | (info.dwMinorVersion << 16);
  std::uint32_t version = 0;
  for (std::uint32_t candidate : {kVersion7, kVersionVista, kVersion2003, kVersionXp, kVersion2000}) {
    if (value >= candidate) {
      version = candidate;
      break;
    }
  }
  const std::string servicePack = platform::Utf16ToUtf8(info.szCSDVersion);
  const bool sp1 = servicePack.rfind("Service Pack ", 0) == 0 && std::atoi(servicePack.c_str() + 13) >= 1;
  vistaSp1 = version == kVersion7 || (version == kVersionVista && sp1);
  return version;
}

}  // namespace

NTSTATUS ApResolveVolumeDosName(ApInstance& instance) {
  if (instance.volume.letter != 0) {
    instance.dosName = std::string{instance.volume.letter, ':'};
  } else {
    std::string name = instance.volume.guidName;
    if (name.size() != 48 || name.rfind("\\??\\", 0) != 0) return STATUS_OBJECT_NAME_INVALID;
    name[1] = '\\';
    instance.dosName = name + "\\";
  }
  instance.dosNameValid = true;
  return STATUS_SUCCESS;
}

ApDriver::ApDriver(ApClock& clock, ApFileProbe* probe) : clock_(clock), probe_(probe) {}

ApDriver::~ApDriver() { Unload(); }

void ApDriver::SetFlag(std::uint32_t flag, bool on) {
  if (on) {
    flags_.fetch_or(flag);
  } else {
    flags_.fetch_and(~flag);
  }
}

NTSTATUS ApDriver::Load() {
  systemProcessId_ = platform::GetCurrentProcessId();
  version_ = PlatformVersion(vistaSp1_);
  SetFlag(AP_FLAG_REGISTERED, true);
  SetFlag(AP_FLAG_PORT, true);
  if (version_ < kVersion2003) {
    // The auxiliary device serves only the 32-bit systems; an x64 filter never finds it.
    Unload();
    return STATUS_OBJECT_NAME_NOT_FOUND;
  }
  SetFlag(AP_FLAG_CACHE | AP_FLAG_PROCESS_TABLE, true);
  if (NTSTATUS status = StartProcessMonitoring(); !NT_SUCCESS(status)) {
    Unload();
    return status;
  }
  SetFlag(AP_FLAG_PROCESS_NOTIFY | AP_FLAG_DENIALS_LOCK, true);
  extensions_.Set(nullptr, 0);
  SetFlag(AP_FLAG_EXTENSION_LOCK, true);
  StartFiltering();
  return STATUS_SUCCESS;
}

void ApDriver::Unload() {
  SetFlag(AP_FLAG_PROCESS_MONITOR, false);
  if (flags_ & AP_FLAG_REGISTRY_CALLBACK) UnregisterRegistryCallback();
  if (flags_ & AP_FLAG_PORT) {
    PortDisconnect();
    SetFlag(AP_FLAG_PORT, false);
  }
  if (flags_ & AP_FLAG_REGISTERED) {
    for (ApInstance* instance : Instances()) InstanceTeardown(instance);
    SetFlag(AP_FLAG_REGISTERED, false);
  }
  if (flags_ & AP_FLAG_CACHE) {
    cache_.Flush(std::nullopt);
    SetFlag(AP_FLAG_CACHE, false);
  }
  SetFlag(AP_FLAG_PROCESS_NOTIFY | AP_FLAG_PROCESS_TABLE | AP_FLAG_DENIALS_LOCK | AP_FLAG_EXTENSION_LOCK, false);
}

bool ApDriver::IsTrustedProcess(std::uint64_t processId) const {
  return processId == 0 || processId == systemProcessId_ || lists_.Contains(ApList::Allowed, processId);
}

// Instances.

void ApDriver::StartFiltering() {
  const DWORD drives = platform::GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if ((drives & (1u << i)) == 0) continue;
    ApVolume volume;
    volume.letter = static_cast<char>('A' + i);
    const std::string root{volume.letter, ':', '\\'};
    if (platform::QueryDosDevice(root.substr(0, 2), volume.device) == 0) continue;
    platform::ToHostPath(root, volume.hostFolder);
    std::uint32_t deviceType = 0;
    std::uint32_t fileSystem = FLT_FSTYPE_NTFS;
    switch (platform::GetDriveType(root)) {
      case DRIVE_FIXED:
      case DRIVE_REMOVABLE:
      case DRIVE_RAMDISK: deviceType = FILE_DEVICE_DISK_FILE_SYSTEM; break;
      case DRIVE_CDROM:
        deviceType = FILE_DEVICE_CD_ROM_FILE_SYSTEM;
        fileSystem = FLT_FSTYPE_CDFS;
        break;
      case DRIVE_REMOTE:
        deviceType = FILE_DEVICE_NETWORK_FILE_SYSTEM;
        fileSystem = FLT_FSTYPE_MUP;
        break;
      default: continue;
    }
    InstanceSetup(volume, 0, deviceType, fileSystem);
  }
}

NTSTATUS ApDriver::InstanceSetup(const ApVolume& volume, std::uint32_t flags, std::uint32_t deviceType,
                                 std::uint32_t fileSystemType) {
  if ((flags & FLTFL_INSTANCE_SETUP_MANUAL_ATTACHMENT) != 0) return STATUS_FLT_DO_NOT_ATTACH;
  if (deviceType != FILE_DEVICE_DISK_FILE_SYSTEM && deviceType != FILE_DEVICE_CD_ROM_FILE_SYSTEM) {
    return STATUS_FLT_DO_NOT_ATTACH;
  }
  switch (fileSystemType) {
    case FLT_FSTYPE_NTFS:
    case FLT_FSTYPE_FAT:
    case FLT_FSTYPE_CDFS:
    case FLT_FSTYPE_UDFS:
    case FLT_FSTYPE_EXFAT: break;
    default: return STATUS_FLT_DO_NOT_ATTACH;
  }
  auto instance = std::make_unique<ApInstance>();
  instance->deviceType = deviceType;
  instance->fileSystemType = fileSystemType;
  instance->volume = volume;
  // Below Vista the name is resolved later on a worker; here that is at once as well.
  if (!NT_SUCCESS(ApResolveVolumeDosName(*instance))) return STATUS_FLT_DO_NOT_ATTACH;
  if (version_ >= kVersionVista) {
    instance->flags |= AP_INSTANCE_QUEUE;
    StartWorkers(*instance);
  }
  std::lock_guard lock(instancesMutex_);
  instances_.push_back(std::move(instance));
  return STATUS_SUCCESS;
}

void ApDriver::InstanceTeardown(ApInstance* instance) {
  if (instance == nullptr) return;
  if (instance->flags & AP_INSTANCE_QUEUE) {
    {
      std::lock_guard lock(instance->queueLock);
      instance->queueDisabled = true;
    }
    StopWorkers(*instance);
    FlushPendedRequests(*instance);
  }
  cache_.Flush(instance->Id());
  std::lock_guard lock(instancesMutex_);
  instances_.remove_if([&](const std::unique_ptr<ApInstance>& i) { return i.get() == instance; });
}

ApInstance* ApDriver::FindInstance(std::string_view name) {
  std::lock_guard lock(instancesMutex_);
  for (const auto& instance : instances_) {
    const std::string& device = instance->volume.device;
    if (name.size() > device.size() && name[device.size()] == '\\' &&
        platform::EqualsNoCase(name.substr(0, device.size()), device)) {
      return instance.get();
    }
  }
  return nullptr;
}

ApInstance* ApDriver::InstanceOfLetter(char letter) {
  std::lock_guard lock(instancesMutex_);
  for (const auto& instance : instances_) {
    if (platform::AsciiUpper(instance->volume.letter) == platform::AsciiUpper(letter)) return instance.get();
  }
  return nullptr;
}

std::vector<ApInstance*> ApDriver::Instances() {
  std::lock_guard lock(instancesMutex_);
  std::vector<ApInstance*> list;
  for (const auto& instance : instances_) list.push_back(instance.get());
  return list;
}

std::optional<bool> ApDriver::StreamModified(std::uint64_t stream) {
  std::lock_guard lock(streamsMutex_);
  const auto it = streams_.find(stream);
  if (it == streams_.end()) return std::nullopt;
  return it->second;
}

void ApDriver::SetStreamModified(std::uint64_t stream, bool modified) {
  if (stream == 0) return;
  std::lock_guard lock(streamsMutex_);
  const auto it = streams_.find(stream);
  if (it != streams_.end()) it->second = modified;
}

void ApDriver::TrackStream(std::uint64_t stream) {
  if (stream == 0) return;
  std::lock_guard lock(streamsMutex_);
  streams_.try_emplace(stream, false);
}

void ApDriver::ForgetStream(std::uint64_t stream) {
  std::lock_guard lock(streamsMutex_);
  streams_.erase(stream);
}

}  // namespace qdapifsm
