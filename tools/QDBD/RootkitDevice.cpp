#include "tools/QDBD/RootkitDevice.h"

#include <cstring>

#include "platform/drives.h"
#include "platform/errors.h"
#include "platform/file_handles.h"
#include "platform/modules.h"
#include "platform/text.h"
#include "platform/unique_handle.h"
#include "tools/QDBD/Limits.h"
#include "tools/QDBD/NtStatus.h"

namespace qdbd {

namespace {

// The engine keeps its own last error and reports it through this.
void TakeEngineError(std::uint32_t error) { platform::SetLastError(error); }

std::uint32_t StatusOfCall(std::int32_t status) {
  if (status == QDRE_STATUS_SUCCESS) return STATUS_SUCCESS;
  const std::uint32_t mapped = NtStatusFromError(platform::GetLastError());
  return mapped != STATUS_SUCCESS ? mapped : STATUS_UNSUCCESSFUL;
}

// Whether the folder holding the path is reached without a link: one that does not exist
// on disk (hidden from all but the engine) cannot be a link.
bool ReachableWithoutLinks(std::string_view drivePath) {
  while (drivePath.size() > 3 && drivePath.back() == '\\') drivePath.remove_suffix(1);
  const std::size_t slash = drivePath.rfind('\\');
  if (slash == std::string_view::npos) return false;
  const platform::UniqueHandle folder(platform::OpenFolderNoFollow(drivePath.substr(0, slash == 2 ? 3 : slash),
                                                                   platform::NameMatch::AsScanned));
  if (folder.get() != INVALID_HANDLE_VALUE) {
    return true;
  }
  return platform::GetLastError() != ERROR_STOPPED_ON_SYMLINK;
}

constexpr std::uint32_t kEngineVersion = 1;
constexpr std::uint32_t kInvalidParameter = 0xC000000D;
constexpr std::uint32_t kBufferTooSmall = 0xC0000023;
constexpr std::uint32_t kInvalidDeviceRequest = 0xC0000010;

}  // namespace

std::uint32_t RootkitDevice::Load(std::string_view programFolder) {
  Close();
  if (programFolder.empty()) return NtStatusFromError(ERROR_MOD_NOT_FOUND);
  std::string path(programFolder);
  if (path.back() != '\\') path += '\\';
  path += "QDRE.dll";
  module_ = platform::LoadLibrary(path);
  if (module_ == nullptr) return NtStatusFromError(platform::GetLastError());
  call_ = reinterpret_cast<QDRECallFn>(platform::GetProcAddress(module_, "QDRECall"));
  if (call_ == nullptr) {
    const std::uint32_t status = NtStatusFromError(platform::GetLastError());
    Close();
    return status;
  }
  return STATUS_SUCCESS;
}

std::uint32_t RootkitDevice::OpenDevice() {
  if (call_ == nullptr) return STATUS_UNSUCCESSFUL;
  RootkitInitRequest init{sizeof(RootkitInitRequest), &TakeEngineError};
  std::int32_t status = call_(0, QDRE_CMD_INITIALIZE, &init, nullptr);
  if (status != QDRE_STATUS_SUCCESS) return StatusOfCall(status);
  std::uint32_t opened = 0;
  status = call_(0, QDRE_CMD_OPEN_HANDLE, nullptr, &opened);
  if (status != QDRE_STATUS_SUCCESS || opened == 0) return StatusOfCall(status);
  handle_ = opened;
  return STATUS_SUCCESS;
}

std::uint32_t RootkitDevice::Control(std::uint32_t code, const void* in, std::size_t inSize, void* out,
                                     std::size_t outSize) {
  if (!IsOpen()) return STATUS_UNSUCCESSFUL;
  if (out == nullptr || outSize < sizeof(std::uint32_t)) return kBufferTooSmall;
  if (code == kRootkitVersionControl) {
    std::memcpy(out, &kEngineVersion, sizeof kEngineVersion);
    return STATUS_SUCCESS;
  }
  if (code != kRootkitDeleteControl) return kInvalidDeviceRequest;
  // The path must end within the input: at most one record's characters and its NUL.
  if (in == nullptr || inSize < 2 || inSize % 2 != 0 || inSize > (kMaxRecordChars + 1) * 2) return kInvalidParameter;
  std::u16string units(inSize / 2, u'\0');
  std::memcpy(units.data(), in, inSize);
  const std::size_t nul = units.find(u'\0');
  if (nul == std::u16string::npos) return kInvalidParameter;
  std::string drivePath;
  if (!platform::DevicePathToDrivePath(platform::Utf16ToUtf8(std::u16string_view(units).substr(0, nul)), drivePath)) {
    return NtStatusFromError(platform::GetLastError());
  }
  // A folder goes by its name, without the final backslash of the list.
  while (drivePath.size() > 3 && drivePath.back() == '\\') drivePath.pop_back();
  // The engine takes paths, so what lies on the way is checked here: it is never handed
  // a path through a link.
  if (!ReachableWithoutLinks(drivePath)) return NtStatusFromError(ERROR_STOPPED_ON_SYMLINK);
  const std::u16string wide = platform::Utf8ToUtf16(drivePath);
  const std::int32_t status = call_(handle_, QDRE_CMD_DELETE_FILE, const_cast<char16_t*>(wide.c_str()), nullptr);
  const std::uint32_t result = StatusOfCall(status);
  std::memcpy(out, &result, sizeof result);
  return result;
}

void RootkitDevice::Close() {
  if (call_ != nullptr && handle_ != 0) {
    call_(handle_, QDRE_CMD_CLOSE_HANDLE, nullptr, nullptr);
    call_(0, QDRE_CMD_UNINITIALIZE, nullptr, nullptr);
  }
  handle_ = 0;
  call_ = nullptr;
  if (module_ != nullptr) platform::FreeLibrary(module_);
  module_ = nullptr;
}

}  // namespace qdbd
