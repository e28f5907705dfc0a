#include "clients/uploader/ClientInventory.h"

#include <cstring>
#include <string>
#include <vector>

#include "clients/uploader/UploadSteps.h"
#include "platform/debug_output.h"
#include "platform/errors.h"
#include "platform/host_inventory.h"
#include "platform/network.h"
#include "platform/registry.h"
#include "platform/sysinfo.h"
#include "platform/text.h"
#include "platform/unique_handle.h"

namespace hwul {
namespace {

constexpr const char* kProcessorKey = "HARDWARE\\Description\\System\\CentralProcessor\\0";
constexpr const char* kCurrentVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
// Text values longer than this many UTF-16 units are not taken.
constexpr DWORD kMaxRegistryTextUnits = 256;

// A text value of HKEY_LOCAL_MACHINE; unset when absent, not text, or too long.
HwULService::Field MachineText(const char* keyPath, const char* valueName) {
  platform::UniqueKey key;
  if (platform::RegOpenKeyEx(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return std::nullopt;
  std::vector<BYTE> data(kMaxRegistryTextUnits * 2);
  DWORD size = static_cast<DWORD>(data.size());
  DWORD type = REG_NONE;
  const LONG rc = platform::RegQueryValueEx(key.get(), valueName, &type, data.data(), &size);
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
  std::string text = platform::Utf16LeToUtf8(data.data(), size & ~DWORD{1});
  text.resize(std::strlen(text.c_str()));
  return text;
}

void TraceOs(const char* label, const HwULService::Field& value) {
  if (value) platform::OutputDebugString(std::string(label) + " " + *value);
}

}  // namespace

void GatherInventory(HwULService::CleintLogInfo& info) {
  const platform::OsRelease release = platform::GetOsRelease();
  info.OSName = release.name;
  info.version = release.version;
  info.OSManufacturer = release.vendor;
  // As the management query's failure was: a line, and the upload goes on without them.
  if (!release.name && !release.version) platform::OutputDebugString("Query for operating system name failed.");
  std::string folder;
  if (platform::GetWindowsDirectory(folder) != 0) info.WindowsDirectory = folder;
  if (platform::GetSystemDirectory(folder) != 0) info.SystemDirectory = folder;
  info.RegisterUser = MachineText(kCurrentVersionKey, "RegisteredOwner");
  info.Organization = MachineText(kCurrentVersionKey, "RegisteredOrganization");
  MEMORYSTATUSEX memory{};
  memory.dwLength = sizeof memory;
  const bool haveMemory = platform::GlobalMemoryStatusEx(&memory) != FALSE;
  if (haveMemory) info.TotalPhysicalMemory = std::to_string(memory.ullTotalPhys / 1024);
  TraceOs("OsName", info.OSName);
  TraceOs("OsVer", info.version);
  TraceOs("Manufacturer", info.OSManufacturer);
  TraceOs("WindowsDirectory", info.WindowsDirectory);
  TraceOs("SystemDirectory", info.SystemDirectory);
  TraceOs("RegisteredUser", info.RegisterUser);
  TraceOs("Organization", info.Organization);
  TraceOs("TotalVisibleMemorySize", info.TotalPhysicalMemory);

  info.Processor = MachineText(kProcessorKey, "ProcessorNameString").value_or("");
  TraceLabelled("{Processor Name", info.Processor);
  std::string systemName;
  if (platform::GetComputerName(systemName)) info.SystemName = systemName;
  TraceLabelled("system name", info.SystemName);
  if (haveMemory) {
    info.AvailablePhysicalMemory = std::to_string(memory.ullAvailPhys);
    info.PageingFile = std::to_string(memory.ullAvailPageFile);
  }
  TraceLabelled("available memory", info.AvailablePhysicalMemory);
  TraceLabelled("pageing file", info.PageingFile);
}

}  // namespace hwul
