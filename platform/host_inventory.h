// What the management interfaces tell of the machine itself on Windows: the operating
// system's name and version, and the memory figures. On this host they come from
// os-release and /proc/meminfo; the parsers are exposed so their readings can be tested.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/win_types.h"

// Figures in bytes, 64-bit, as GlobalMemoryStatusEx gives them.
struct MEMORYSTATUSEX {
  DWORD dwLength;
  DWORD dwMemoryLoad;
  ULONGLONG ullTotalPhys;
  ULONGLONG ullAvailPhys;
  ULONGLONG ullTotalPageFile;
  ULONGLONG ullAvailPageFile;
  ULONGLONG ullTotalVirtual;
  ULONGLONG ullAvailVirtual;
  ULONGLONG ullAvailExtendedVirtual;
};

namespace platform {

// FALSE with ERROR_INVALID_PARAMETER unless dwLength is sizeof(MEMORYSTATUSEX), and with
// ERROR_NOT_SUPPORTED when the host's figures cannot be read. The page file is the host's
// commit limit (memory plus swap that may be promised); its available part is what is
// not yet promised. Virtual figures are those of a 64-bit process's user space.
[[nodiscard]] BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status);
// The same reading from the text of /proc/meminfo; FALSE without MemTotal.
[[nodiscard]] BOOL ParseMeminfo(std::string_view text, MEMORYSTATUSEX* status);

// The installed operating system as os-release describes it.
struct OsRelease {
  std::optional<std::string> name;     // PRETTY_NAME, else NAME
  std::optional<std::string> version;  // VERSION_ID, else VERSION
  std::optional<std::string> vendor;   // VENDOR_NAME
};
// /etc/os-release, else /usr/lib/os-release; nothing set when neither reads.
OsRelease GetOsRelease();
OsRelease ParseOsRelease(std::string_view text);

}  // namespace platform
