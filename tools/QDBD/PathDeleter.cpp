#include "tools/QDBD/PathDeleter.h"

#include <cstdint>

#include "platform/drives.h"
#include "platform/errors.h"
#include "platform/file_handles.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/unique_handle.h"
#include "tools/QDBD/BootLog.h"
#include "tools/QDBD/NtStatus.h"
#include "tools/QDBD/RootkitDevice.h"

namespace qdbd {

namespace {

constexpr std::uint32_t kWriteBits = 0222;
constexpr std::uint32_t kOwnerWrite = 0200;

std::uint32_t LastStatus() { return NtStatusFromError(platform::GetLastError()); }

// What the native deletion did, step by step, so the fallback knows it is needed.
bool DeleteNatively(std::string_view devicePath, std::string_view drivePath, bool isFolder, BootLog& log) {
  const int shown = static_cast<int>(devicePath.size());
  const char* openFailed = isFolder ? "<%.*s> couldn't open directory, NtStatus=<0x%08X>\n"
                                    : "<%.*s> couldn't open file to delete, NtStatus=<0x%08X>\n";
  std::string_view trimmed = drivePath;
  while (trimmed.size() > 3 && trimmed.back() == '\\') trimmed.remove_suffix(1);
  const std::size_t slash = trimmed.rfind('\\');
  if (slash == std::string_view::npos || slash + 1 >= trimmed.size()) {
    log.Log(openFailed, shown, devicePath, NtStatusFromError(ERROR_INVALID_NAME));
    return false;
  }
  const std::string parentPath(trimmed.substr(0, slash == 2 ? 3 : slash));
  const platform::UniqueHandle folder(platform::OpenFolderNoFollow(parentPath, platform::NameMatch::AsScanned));
  std::string name;
  if (folder.get() == INVALID_HANDLE_VALUE ||
      !platform::ResolveNameAt(folder.get(), trimmed.substr(slash + 1), platform::NameMatch::AsScanned, name)) {
    log.Log(openFailed, shown, devicePath, LastStatus());
    return false;
  }
  platform::EntryKind kind = platform::EntryKind::None;
  platform::FileIdentity identity;
  platform::FileOwnership ownership;
  if (!platform::GetEntryAt(folder.get(), name, kind, identity, &ownership)) {
    log.Log(isFolder ? "<%.*s> couldn't get directory information, NtStatus=<0x%08X>\n"
                     : "<%.*s> couldn't get file information, NtStatus=<0x%08X>\n",
            shown, devicePath, LastStatus());
    return false;
  }
  // A read-only file loses the bit first; should the deletion fail, it gets it back.
  platform::UniqueHandle file;
  if (kind == platform::EntryKind::File && ownership.known && (ownership.mode & kWriteBits) == 0) {
    file.reset(platform::OpenFileAt(folder.get(), name, GENERIC_READ));
    platform::FileOwnership writable = ownership;
    writable.mode |= kOwnerWrite;
    if (file.get() == INVALID_HANDLE_VALUE || !platform::SetFileOwnership(file.get(), writable)) {
      log.Log("<%.*s> couldn't remove read only attribute from file, NtStatus=<0x%08X>\n", shown, devicePath,
              LastStatus());
      return false;
    }
  }
  const BOOL deleted = kind == platform::EntryKind::Folder ? platform::RemoveFolderAt(folder.get(), name, &identity)
                                                           : platform::DeleteFileAt(folder.get(), name, &identity);
  const DWORD error = platform::GetLastError();
  if (!deleted) log.Log("<%.*s> couldn't delete, NtStatus=<0x%08X>\n", shown, devicePath, NtStatusFromError(error));
  if (file.get() != INVALID_HANDLE_VALUE) {
    if (!deleted && !platform::SetFileOwnership(file.get(), ownership))
      log.Log("<%.*s> couldn't restore its owner and mode, NtStatus=<0x%08X>\n", shown, devicePath,
              NtStatusFromError(platform::GetLastError()));
    file.reset();
  }
  return deleted;
}

bool IsDotName(std::string_view part) { return part == "." || part == ".."; }

}  // namespace

PathCheck ToDrivePath(std::string_view devicePath, std::string& drivePath) {
  drivePath.clear();
  if (devicePath.size() < 2 || devicePath.front() != '\\') return PathCheck::NotDeviceForm;
  std::string_view rest = devicePath.substr(1);
  if (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
  while (true) {
    const std::size_t slash = rest.find('\\');
    const std::string_view part = rest.substr(0, slash);
    if (part.empty() || IsDotName(part)) return PathCheck::BadComponents;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::string mapped;
  if (!platform::DevicePathToDrivePath(devicePath, mapped)) return PathCheck::NotDeviceForm;
  // The drive's root itself is never a listed object.
  if (mapped.size() <= 3) return PathCheck::NotDeviceForm;
  drivePath = std::move(mapped);
  return PathCheck::Ok;
}

bool DeleteListedPath(std::string_view devicePath, std::string_view drivePath, bool isFolder, BootLog& log,
                      RootkitDevice& device) {
  if (DeleteNatively(devicePath, drivePath, isFolder, log)) return true;
  if (!device.IsOpen()) return false;
  std::u16string wide = platform::Utf8ToUtf16(devicePath);
  wide.push_back(u'\0');
  std::uint32_t output = 0;
  const std::uint32_t status =
      device.Control(kRootkitDeleteControl, wide.data(), wide.size() * sizeof(char16_t), &output, sizeof output);
  if (status != STATUS_SUCCESS) {
    log.Log("%s: delete file ioctl failed status=0x%08X\n", "RktEngDeleteFile", status);
    return false;
  }
  log.Log("%s: rootkit engine deleted file<%wZ>\n", "RktEngDeleteFile", devicePath);
  return true;
}

}  // namespace qdbd
