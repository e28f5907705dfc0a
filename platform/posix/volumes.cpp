// Logical drives and volume handles, from the drive map.
#include <cstring>

#include "platform/drives.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/posix/drives.h"
#include "platform/posix/faults.h"
#include "platform/posix/file_object.h"
#include "platform/posix/paths.h"
#include "platform/text.h"

namespace platform {

namespace {

// What a volume handle stands for. It holds only the letter, and DeviceIoControl looks the drive
// up again at each call, so a drive that has gone since the handle was opened gives
// ERROR_NOT_READY.
class VolumeObject : public KernelObject {
 public:
  explicit VolumeObject(char letter) : letter_(letter) {}
  char letter() const { return letter_; }

 private:
  char letter_;
};

BOOL FailWith(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The letter of "X:" or "X:\", else 0.
char DriveLetterOf(std::string_view root) {
  // The size is settled before root[2] or root[1] is read. A longer path such as "C:\dir" gives 0,
  // and "c:" gives 'C'.
  if ((root.size() == 2 || (root.size() == 3 && (root[2] == '\\' || root[2] == '/'))) && root[1] == ':') {
    const char letter = AsciiUpper(root[0]);
    if (letter >= 'A' && letter <= 'Z') return letter;
  }
  return 0;
}

}  // namespace

DWORD GetLogicalDrives() {
  DWORD mask = 0;
  // Bit 0 is A, so drives C and D give 4 + 8 = 12.
  for (const Drive& drive : AllDrives()) mask |= DWORD{1} << (drive.letter - 'A');
  return mask;
}

DWORD GetLogicalDriveStrings(DWORD bufferLength, char* buffer) {
  const std::vector<Drive> drives = AllDrives();
  // Each drive takes four bytes, as in "C:\" with its NUL, and one more NUL ends the list: two
  // drives need 9 and return 8. A buffer that is too small stays untouched and the full need is
  // returned, so a result above bufferLength tells the caller to try again with more room.
  const DWORD needed = static_cast<DWORD>(drives.size() * 4 + 1);
  if (buffer == nullptr || bufferLength < needed) return needed;
  char* out = buffer;
  for (const Drive& drive : drives) {
    *out++ = drive.letter;
    *out++ = ':';
    *out++ = '\\';
    *out++ = '\0';
  }
  *out = '\0';
  return needed - 1;
}

UINT GetDriveType(std::string_view rootPath) {
  std::string root(rootPath);
  if (root.empty()) {
    if (GetCurrentDirectory(root) == 0) return DRIVE_UNKNOWN;
    // Keeps the root of the current folder: "C:\Work" becomes "C:\".
    root = root.substr(0, 3);
  }
  // This prefix must go before the share test, as it too begins with two backslashes and its "?"
  // would be taken for a server.
  if (StartsWith(root, "\\\\?\\")) root.erase(0, 4);
  if (root.size() > 2 && root[0] == '\\' && root[1] == '\\') {
    // Only the root of a share counts: "\\server\share\" is looked up as "server" and "share",
    // while "\\server\share\dir" has a further backslash and gives DRIVE_NO_ROOT_DIR.
    std::string unc = root.substr(2);
    while (!unc.empty() && unc.back() == '\\') unc.pop_back();
    const std::size_t slash = unc.find('\\');
    if (slash != std::string::npos && unc.find('\\', slash + 1) == std::string::npos &&
        FindShare(unc.substr(0, slash), unc.substr(slash + 1))) {
      return DRIVE_REMOTE;
    }
    return DRIVE_NO_ROOT_DIR;
  }
  const char letter = DriveLetterOf(root);
  if (letter == 0) return DRIVE_NO_ROOT_DIR;
  const std::optional<Drive> drive = FindDrive(letter);
  return drive ? drive->type : DRIVE_NO_ROOT_DIR;
}

DWORD QueryDosDevice(std::string_view deviceName, std::string& targetPath) {
  if (deviceName.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The size test keeps out "C:\", which DriveLetterOf would accept.
  const char letter = deviceName.size() == 2 ? DriveLetterOf(deviceName) : 0;
  const std::optional<Drive> drive = letter != 0 ? FindDrive(letter) : std::nullopt;
  if (!drive) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  if (Faulted("QueryDosDevice", drive->hostFolder)) return 0;
  targetPath = drive->device;
  // Counts UTF-16 units plus the two NULs that end the list in the Win32 call, though targetPath
  // holds neither: "\Device\HarddiskVolume1" gives 23 + 2 = 25.
  return static_cast<DWORD>(Utf16Length(targetPath) + 2);
}

BOOL DevicePathToDrivePath(std::string_view devicePath, std::string& drivePath) {
  for (const Drive& drive : AllDrives()) {
    const std::string_view device = drive.device;
    // A drive without a device name must be passed over, as an empty prefix would match every
    // path.
    if (device.empty() || devicePath.size() < device.size() ||
        !EqualsNoCase(devicePath.substr(0, device.size()), device)) {
      continue;
    }
    const std::string_view rest = devicePath.substr(device.size());
    // The match must end at a whole name: "\Device\HarddiskVolume10" also begins with
    // "\Device\HarddiskVolume1", but its rest is "0".
    if (!rest.empty() && rest.front() != '\\') continue;
    drivePath = std::string(1, drive.letter) + ":" + (rest.empty() ? std::string("\\") : std::string(rest));
    return TRUE;
  }
  return FailWith(ERROR_PATH_NOT_FOUND);
}

HANDLE OpenVolume(char letter, DWORD /*access*/) {
  const std::optional<Drive> drive = FindDrive(letter);
  if (!drive) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // The drive map alone decides this; the access asked for is not looked at.
  if (!drive->openable) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return AddHandle(std::make_shared<VolumeObject>(drive->letter));
}

BOOL DeviceIoControl(HANDLE device, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                     DWORD* returned) {
  // Cleared first, so failures and the requests that return no data leave 0 here.
  if (returned) *returned = 0;
  const std::shared_ptr<KernelObject> object = FindHandle(device);
  if (!object) return FailWith(ERROR_INVALID_HANDLE);
  const auto volume = std::dynamic_pointer_cast<VolumeObject>(object);
  if (!volume) return FailWith(ERROR_INVALID_FUNCTION);
  const std::optional<Drive> drive = FindDrive(volume->letter());
  if (!drive) return FailWith(ERROR_NOT_READY);
  switch (code) {
    case IOCTL_STORAGE_CHECK_VERIFY:
      switch (drive->media) {
        case MediaState::Present: return TRUE;
        case MediaState::Absent: return FailWith(ERROR_NOT_READY);
        case MediaState::Unchecked: return FailWith(ERROR_INVALID_FUNCTION);
      }
      return FailWith(ERROR_INVALID_FUNCTION);
    case IOCTL_STORAGE_QUERY_PROPERTY: {
      // The query starts with two DWORDs, at offsets 0 and 4. They are copied out because the
      // caller's buffer need not be aligned.
      if (in == nullptr || inSize < 8) return FailWith(ERROR_INVALID_PARAMETER);
      DWORD property = 0;
      DWORD query = 0;
      std::memcpy(&property, in, 4);
      std::memcpy(&query, static_cast<const BYTE*>(in) + 4, 4);
      // A negative busType makes the drive refuse the query. Testing it before the query kind lets
      // PropertyExistsQuery succeed only where a standard query could be answered.
      if (property != StorageDeviceProperty || drive->busType < 0) return FailWith(ERROR_INVALID_FUNCTION);
      if (query == PropertyExistsQuery) return TRUE;
      if (query != PropertyStandardQuery) return FailWith(ERROR_INVALID_PARAMETER);
      // Eight bytes hold Version and Size, so a caller can read the full size from a short first
      // call and then ask again; the copy below is cut to outSize.
      if (out == nullptr || outSize < 8) return FailWith(ERROR_INSUFFICIENT_BUFFER);
      STORAGE_DEVICE_DESCRIPTOR descriptor{};
      descriptor.Version = sizeof descriptor;
      descriptor.Size = sizeof descriptor;
      descriptor.DeviceType = drive->type == DRIVE_CDROM ? 5 : 0;
      descriptor.RemovableMedia = drive->type == DRIVE_REMOVABLE || drive->type == DRIVE_CDROM;
      descriptor.BusType = static_cast<DWORD>(drive->busType);
      const DWORD count = outSize < sizeof descriptor ? outSize : static_cast<DWORD>(sizeof descriptor);
      std::memcpy(out, &descriptor, count);
      if (returned) *returned = count;
      return TRUE;
    }
    default: return FailWith(ERROR_INVALID_FUNCTION);
  }
}

}  // namespace platform
