#include "tools/QDRC/RegSettings.h"

#include "platform/errors.h"

namespace qdrc {

bool RegSettings::Open(HKEY hive, std::string_view key) {
  Close();
  if (platform::RegCreateKeyEx(hive, key, kAccess, key_.put(), nullptr) != ERROR_SUCCESS) key_.reset();
  return key_.valid();
}

bool RegSettings::OpenExisting(HKEY hive, std::string_view key) {
  Close();
  if (platform::RegOpenKeyEx(hive, key, 0, kAccess, key_.put()) != ERROR_SUCCESS) key_.reset();
  return key_.valid();
}

void RegSettings::Close() { key_.reset(); }

LONG RegSettings::DeleteValue(std::string_view name) {
  return key_ ? platform::RegDeleteValue(key_.get(), name) : ERROR_INVALID_HANDLE;
}

LONG RegSettings::WriteValue(std::string_view name, DWORD type, const std::uint8_t* data, DWORD size) {
  return key_ ? platform::RegSetValueEx(key_.get(), name, type, data, size) : ERROR_INVALID_HANDLE;
}

LONG RegSettings::DeleteKey(std::string_view subKey) {
  return key_ ? platform::RegDeleteTree(key_.get(), subKey) : ERROR_INVALID_HANDLE;
}

}  // namespace qdrc
