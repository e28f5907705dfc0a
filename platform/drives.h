// Logical drives and their volumes: drive strings and types, the device names that
// QueryDosDevice gives, and the storage queries of a volume opened as "\\.\X:"
// (platform::CreateFile). Each drive's properties come from the machine root's "drives"
// file (platform/README.md).
#pragma once

#include <string>
#include <string_view>

#include "platform/win_types.h"

inline constexpr UINT DRIVE_UNKNOWN = 0;
inline constexpr UINT DRIVE_NO_ROOT_DIR = 1;
inline constexpr UINT DRIVE_REMOVABLE = 2;
inline constexpr UINT DRIVE_FIXED = 3;
inline constexpr UINT DRIVE_REMOTE = 4;
inline constexpr UINT DRIVE_CDROM = 5;
inline constexpr UINT DRIVE_RAMDISK = 6;

inline constexpr DWORD IOCTL_STORAGE_CHECK_VERIFY = 0x002D4800;
inline constexpr DWORD IOCTL_STORAGE_QUERY_PROPERTY = 0x002D1400;

inline constexpr DWORD StorageDeviceProperty = 0;
inline constexpr DWORD PropertyStandardQuery = 0;
inline constexpr DWORD PropertyExistsQuery = 1;

// STORAGE_BUS_TYPE values.
inline constexpr DWORD BusTypeUnknown = 0;
inline constexpr DWORD BusTypeAtapi = 2;
inline constexpr DWORD BusTypeAta = 3;
inline constexpr DWORD BusTypeUsb = 7;
inline constexpr DWORD BusTypeSata = 11;
inline constexpr DWORD BusTypeSd = 12;

struct STORAGE_PROPERTY_QUERY {
  DWORD PropertyId;
  DWORD QueryType;
  BYTE AdditionalParameters[1];
};
static_assert(sizeof(STORAGE_PROPERTY_QUERY) == 12);

struct STORAGE_DEVICE_DESCRIPTOR {
  DWORD Version;
  DWORD Size;
  BYTE DeviceType;
  BYTE DeviceTypeModifier;
  BYTE RemovableMedia;
  BYTE CommandQueueing;
  DWORD VendorIdOffset;
  DWORD ProductIdOffset;
  DWORD ProductRevisionOffset;
  DWORD SerialNumberOffset;
  DWORD BusType;
  DWORD RawPropertiesLength;
  BYTE RawDeviceProperties[1];
};
static_assert(sizeof(STORAGE_DEVICE_DESCRIPTOR) == 40);

namespace platform {

// Bit n set for drive letter 'A' + n.
[[nodiscard]] DWORD GetLogicalDrives();
// "C:\", NUL, "D:\", NUL, ..., NUL into buffer: the count of characters stored without
// the final NUL, or, when bufferLength is too small, the size needed (nothing stored).
[[nodiscard]] DWORD GetLogicalDriveStrings(DWORD bufferLength, char* buffer);
// rootPath such as "C:\" (or "C:"); empty for the current folder's drive; a UNC root of
// a share gives DRIVE_REMOTE. DRIVE_NO_ROOT_DIR for a drive this machine lacks.
[[nodiscard]] UINT GetDriveType(std::string_view rootPath);
// The device name behind "C:" (\Device\HarddiskVolume1, ...). Returns the count of
// characters Windows stores (the name, its NUL and the list's final NUL); 0 with
// ERROR_FILE_NOT_FOUND for a name that is not a drive of this machine.
[[nodiscard]] DWORD QueryDosDevice(std::string_view deviceName, std::string& targetPath);
// The drive form of an NT device-form path: "\Device\HarddiskVolume1\a\b" -> "C:\a\b",
// the device name compared without case and ending where the text ends or a backslash
// follows; the device alone gives the drive's root "C:\". The rest is kept as written.
// FALSE with ERROR_PATH_NOT_FOUND when no drive of this machine has that device.
[[nodiscard]] BOOL DevicePathToDrivePath(std::string_view devicePath, std::string& drivePath);

// On a volume handle: IOCTL_STORAGE_QUERY_PROPERTY (device property, standard or
// exists query; at most outSize bytes of the descriptor are stored) and
// IOCTL_STORAGE_CHECK_VERIFY (ERROR_NOT_READY without media, ERROR_INVALID_FUNCTION
// when the device has no media check). Other codes and handles: ERROR_INVALID_FUNCTION.
[[nodiscard]] BOOL DeviceIoControl(HANDLE device, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                                   DWORD* returned);

}  // namespace platform
