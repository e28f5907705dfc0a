#include "tools/QDRC/RegSettings.h"

#include "platform/errors.h"

namespace qdrc {

bool RegSettings::Open(HKEY hive, std::string_view key) {
  Close();
  if (platform::RegCreateKeyEx(hive, key, kAccess, &key_, nullptr) != ERROR_SUCCESS) key_ = nullptr;
  return key_ != nullptr;
}

bool RegSettings::OpenExisting(HKEY hive, std::string_view key) {
  Close();
  if (platform::RegOpenKeyEx(hive, key, 0, kAccess, &key_) != ERROR_SUCCESS) key_ = nullptr;
  return key_ != nullptr;
}

void RegSettings::Close() {
  if (key_ != nullptr) platform::RegCloseKey(key_);
  key_ = nullptr;
}

LONG RegSettings::DeleteValue(std::string_view name) {
  return key_ != nullptr ? platform::RegDeleteValue(key_, name) : ERROR_INVALID_HANDLE;
}

LONG RegSettings::WriteValue(std::string_view name, DWORD type, const std::uint8_t* data, DWORD size) {
  return key_ != nullptr ? platform::RegSetValueEx(key_, name, type, data, size) : ERROR_INVALID_HANDLE;
}

LONG RegSettings::DeleteKey(std::string_view subKey) {
  return key_ != nullptr ? platform::RegDeleteTree(key_, subKey) : ERROR_INVALID_HANDLE;
}

}  // namespace qdrc
