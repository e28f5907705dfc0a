#include "services/scan/SecurityOptions.h"

#include <cstdint>
#include <string_view>

#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/sysinfo.h"
#include "platform/text.h"
#include "platform/unique_handle.h"
#include "services/scan/RegEntries.h"

namespace scansvc {
namespace {

constexpr const char* kExplorerPolicies = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
constexpr const char* kAutorunInf = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\IniFileMapping\\Autorun.inf";
constexpr const char* kStoragePolicies = "SYSTEM\\CurrentControlSet\\Control\\StorageDevicePolicies";
constexpr const char* kUsbStor = "SYSTEM\\CurrentControlSet\\Services\\UsbStor";
constexpr const char* kDoesNotExist = "@SYS:DoesNotExist";

// The value's first four bytes (little-endian); false when the key or value cannot be read.
bool ReadFourBytes(HKEY root, const char* path, const char* name, std::uint32_t& value) {
  platform::UniqueKey key;
  if (platform::RegOpenKeyEx(root, path, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return false;
  BYTE data[4] = {};
  DWORD size = sizeof data;
  const LONG error = platform::RegQueryValueEx(key.get(), name, nullptr, data, &size);
  if (error != ERROR_SUCCESS) return false;
  value = 0;
  for (DWORD i = 0; i < size && i < 4; ++i) value |= static_cast<std::uint32_t>(data[i]) << (8 * i);
  return true;
}

bool ReadDword(HKEY root, const char* path, const char* name, std::uint32_t wanted) {
  std::uint32_t value = 0;
  return ReadFourBytes(root, path, name, value) && value == wanted;
}

// The default text of the autorun.inf mapping, read into 128 characters.
bool AutorunInfBlocked() {
  platform::UniqueKey key;
  if (platform::RegOpenKeyEx(HKEY_LOCAL_MACHINE, kAutorunInf, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return false;
  BYTE data[256] = {};
  DWORD size = sizeof data;
  DWORD type = 0;
  const LONG error = platform::RegQueryValueEx(key.get(), "", &type, data, &size);
  if (error != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
  std::u16string text;
  for (DWORD i = 0; i + 1 < size; i += 2) {
    const char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return platform::EqualsNoCase(platform::Utf16ToUtf8(text), kDoesNotExist);
}

void SetBoth(const char* path, const char* name, DWORD type, std::uint32_t value) {
  CRegEntries::SetDWORDTypeRegKeyAndValue(HKEY_CURRENT_USER, path, name, type, value);
  CRegEntries::SetDWORDTypeRegKeyAndValue(HKEY_LOCAL_MACHINE, path, name, type, value);
}

}  // namespace

std::string SystemName() {
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (!platform::GetVersionEx(&info) || info.dwPlatformId != 2) return {};
  std::string name;
  if (info.dwMajorVersion == 5) name = "XP";
  if (info.dwMajorVersion == 6) name = "Vista";
  if (info.dwMajorVersion == 5 && info.dwMinorVersion == 2) name = "2003";
  if (info.dwMajorVersion == 5 && info.dwMinorVersion == 0) name = "2000";
  return name;
}

long GetSecurityOptionStatus(long id) {
  switch (id) {
    case SECURITY_OPTION_DISABLE_AUTORUN:
      return ReadDword(HKEY_CURRENT_USER, kExplorerPolicies, "NoDriveTypeAutoRun", 255) ? 1 : 0;
    case SECURITY_OPTION_BLOCK_AUTORUN_INF: return AutorunInfBlocked() ? 1 : 0;
    case SECURITY_OPTION_USB_WRITE_PROTECT:
      return ReadDword(HKEY_LOCAL_MACHINE, kStoragePolicies, "WriteProtect", 1) ? 1 : 0;
    case SECURITY_OPTION_HIDE_DRIVES: return ReadDword(HKEY_CURRENT_USER, kExplorerPolicies, "NoDrives", 0) ? 1 : 0;
    case SECURITY_OPTION_USB_STORAGE: return ReadDword(HKEY_LOCAL_MACHINE, kUsbStor, "Start", 3) ? 1 : 0;
    default: return 0;
  }
}

void SetSecurityOptionStatus(long id, long status) {
  const bool on = status == 1;
  switch (id) {
    case SECURITY_OPTION_DISABLE_AUTORUN: {
      std::uint32_t value = 255;
      if (!on) {
        const std::string name = SystemName();
        if (name == "XP" || name == "Vista") value = 145;
        if (name == "2000" || name == "2003") value = 149;
      }
      SetBoth(kExplorerPolicies, "NoDriveTypeAutoRun", REG_DWORD, value);
      break;
    }
    case SECURITY_OPTION_BLOCK_AUTORUN_INF:
      if (on) {
        CRegEntries::SetStringRegKeyAndValue(HKEY_LOCAL_MACHINE, kAutorunInf, "", kDoesNotExist);
        CRegEntries::SetStringRegKeyAndValue(HKEY_CURRENT_USER, kAutorunInf, "", kDoesNotExist);
      } else {
        // Absent already is off; the other failures leave the option as it reads.
        static_cast<void>(platform::RegDeleteKey(HKEY_LOCAL_MACHINE, kAutorunInf));
      }
      break;
    case SECURITY_OPTION_USB_WRITE_PROTECT: SetBoth(kStoragePolicies, "WriteProtect", REG_DWORD, on ? 1 : 0); break;
    case SECURITY_OPTION_HIDE_DRIVES: SetBoth(kExplorerPolicies, "NoDrives", REG_BINARY, on ? 0 : 1); break;
    case SECURITY_OPTION_USB_STORAGE: SetBoth(kUsbStor, "Start", REG_DWORD, on ? 3 : 4); break;
    default: break;
  }
}

}  // namespace scansvc
