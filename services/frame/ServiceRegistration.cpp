/*
 * Writes and removes a service program's entries in the machine's registry and has the service
 * manager drop the old service. Registration starts with RemoveService, so a failure there leaves
 * the registry entries alone; RegisterService builds on RegisterServer and writes LocalService
 * last, the value RunsAsService looks for. An error ends registration without undoing earlier
 * writes, whereas removal carries on and returns the first error.
 */
#include "services/frame/ServiceRegistration.h"

#include <cstdint>

#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/text.h"
#include "platform/unique_handle.h"

namespace svcframe {

namespace {

constexpr const char* kClasses = "SOFTWARE\\Classes\\";
constexpr const char* kServices = "SYSTEM\\CurrentControlSet\\Services\\";
constexpr DWORD kOwnProcess = 0x10, kDemandStart = 3, kNormalErrors = 1;

std::string AppIdKey(const ServiceIdentity& id) { return std::string(kClasses) + "AppID\\" + id.appId; }

// Drops a final ".1": "Scan.Control.1" becomes "Scan.Control", while "Scan.Control.2" and a bare
// ".1" come back unchanged.
std::string VersionIndependent(const std::string& progId) {
  return progId.size() > 2 && progId.compare(progId.size() - 2, 2, ".1") == 0 ? progId.substr(0, progId.size() - 2)
                                                                              : progId;
}

// Writes values under one key of HKLM, creating it.
class Writer {
 public:
  // A failure to create the key is kept in error_, and Raw then skips every write, so callers may
  // chain calls and ask Error() once at the end.
  explicit Writer(const std::string& path) {
    error_ = platform::RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS, key_.put(), nullptr);
  }

  Writer& Text(const std::string& name, const std::string& value, DWORD type = REG_SZ) {
    const std::vector<std::uint8_t> bytes = platform::Utf8ToUtf16Le(value, true);
    return Raw(name, type, bytes);
  }
  Writer& MultiText(const std::string& name, const std::vector<std::string>& values) {
    std::vector<std::uint8_t> bytes;
    for (const std::string& value : values) {
      const std::vector<std::uint8_t> one = platform::Utf8ToUtf16Le(value, true);
      bytes.insert(bytes.end(), one.begin(), one.end());
    }
    // A REG_MULTI_SZ list ends with one more UTF-16 null after its last string, here two zero
    // bytes.
    bytes.push_back(0);
    bytes.push_back(0);
    return Raw(name, REG_MULTI_SZ, bytes);
  }
  Writer& Number(const std::string& name, DWORD value) {
    // Lowest byte first, as REG_DWORD stores it: 0x10 becomes 10 00 00 00.
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    return Raw(name, REG_DWORD, std::vector<std::uint8_t>(bytes, bytes + 4));
  }
  LONG Error() const { return error_; }

 private:
  Writer& Raw(const std::string& name, DWORD type, const std::vector<std::uint8_t>& bytes) {
    if (error_ == ERROR_SUCCESS)
      error_ = platform::RegSetValueEx(key_.get(), name, type, bytes.data(), static_cast<DWORD>(bytes.size()));
    return *this;
  }

  platform::UniqueKey key_;
  LONG error_ = ERROR_SUCCESS;
};

LONG DeleteTree(const std::string& path) {
  const LONG error = platform::RegDeleteTree(HKEY_LOCAL_MACHINE, path);
  return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
}

// Keeps the first text only: if stopping and then deleting both fail, the caller reads "Could not
// stop service" beside the error code of the deletion.
void Say(std::string* failure, const char* text) {
  if (failure != nullptr && failure->empty()) *failure = text;
}

// Stops and deletes the installed service; a service not installed is no failure.
LONG RemoveService(const ServiceIdentity& id, std::string* failure) {
  SC_HANDLE manager = platform::OpenSCManager("", "", SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) {
    Say(failure, "Could not open Service Manager");
    return static_cast<LONG>(platform::GetLastError());
  }
  LONG result = ERROR_SUCCESS;
  if (SC_HANDLE service = platform::OpenService(manager, id.name, SERVICE_ALL_ACCESS); service != nullptr) {
    SERVICE_STATUS status{};
    // A failed stop leaves result alone, so the deletion is still tried; a service that was not
    // running is not even reported.
    if (!platform::ControlService(service, SERVICE_CONTROL_STOP, &status) &&
        platform::GetLastError() != ERROR_SERVICE_NOT_ACTIVE)
      Say(failure, "Could not stop service");
    if (!platform::DeleteService(service) && platform::GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE) {
      result = static_cast<LONG>(platform::GetLastError());
      Say(failure, "Could not delete service");
    }
    platform::CloseServiceHandle(service);
  } else if (platform::GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST) {
    result = static_cast<LONG>(platform::GetLastError());
    Say(failure, "Could not open service");
  }
  platform::CloseServiceHandle(manager);
  return result;
}

}  // namespace

LONG RegisterServer(const ServiceIdentity& id, const std::string& programPath, std::string* failure) {
  if (LONG error = RemoveService(id, failure); error != ERROR_SUCCESS) return error;
  {
    Writer appId(AppIdKey(id));
    appId.Text("", id.name);
    if (appId.Error() != ERROR_SUCCESS) return appId.Error();
  }
  // Writer can only set values, so the key is opened again to delete one.
  platform::UniqueKey appIdKey;
  if (LONG error = platform::RegOpenKeyEx(HKEY_LOCAL_MACHINE, AppIdKey(id), 0, KEY_ALL_ACCESS, appIdKey.put());
      error != ERROR_SUCCESS)
    return error;
  // Without this, a program once registered as a service and now only as a server would keep its
  // LocalService, and RunsAsService would go on returning true.
  const LONG removed = platform::RegDeleteValue(appIdKey.get(), "LocalService");
  appIdKey.reset();  // not held open while the class keys are written
  if (removed != ERROR_SUCCESS && removed != ERROR_FILE_NOT_FOUND) return removed;
  for (const ServiceClass& c : id.classes) {
    const std::string clsidKey = std::string(kClasses) + "CLSID\\" + c.clsid;
    const std::string independent = VersionIndependent(c.progId);
    // Every key in this list is tried, in this order, before errors is looked at, so one failure
    // does not keep the later ones from being written; the loop below returns the first error and
    // skips the remaining classes.
    LONG errors[] = {
        Writer(clsidKey).Text("", c.name).Text("AppID", id.appId).Error(),
        Writer(clsidKey + "\\LocalServer32").Text("", programPath).Error(),
        Writer(clsidKey + "\\ProgID").Text("", c.progId).Error(),
        Writer(clsidKey + "\\VersionIndependentProgID").Text("", independent).Error(),
        Writer(clsidKey + "\\Programmable").Error(),
        Writer(clsidKey + "\\TypeLib").Text("", id.libId).Error(),
        Writer(std::string(kClasses) + c.progId + "\\CLSID").Text("", c.clsid).Error(),
        Writer(std::string(kClasses) + independent + "\\CLSID").Text("", c.clsid).Error(),
        Writer(std::string(kClasses) + independent + "\\CurVer").Text("", c.progId).Error(),
    };
    for (LONG error : errors)
      if (error != ERROR_SUCCESS) return error;
  }
  return Writer(std::string(kClasses) + "TypeLib\\" + id.libId + "\\1.0").Text("", id.libName).Error();
}

LONG RegisterService(const ServiceIdentity& id, const std::string& programPath, std::string* failure) {
  if (LONG error = RegisterServer(id, programPath, failure); error != ERROR_SUCCESS) return error;
  Writer service(std::string(kServices) + id.name);
  // The quotes keep a path with spaces whole when the service manager starts the program.
  service.Text("DisplayName", id.name)
      .Text("ImagePath", "\"" + programPath + "\"", REG_EXPAND_SZ)
      .Number("Type", kOwnProcess)
      .Number("Start", kDemandStart)
      .Number("ErrorControl", kNormalErrors)
      .MultiText("DependOnService", {"RPCSS"});
  if (service.Error() != ERROR_SUCCESS) return service.Error();
  // Comes last, so RunsAsService turns true only after the service's own values have been written.
  return Writer(AppIdKey(id)).Text("LocalService", id.name).Error();
}

LONG UnregisterServer(const ServiceIdentity& id, std::string* failure) {
  LONG result = RemoveService(id, failure);
  // Keeps the first error: 5 followed by 32 stays 5, and the later deletions still run.
  auto keep = [&result](LONG error) {
    if (result == ERROR_SUCCESS) result = error;
  };
  for (const ServiceClass& c : id.classes) {
    keep(DeleteTree(std::string(kClasses) + "CLSID\\" + c.clsid));
    keep(DeleteTree(std::string(kClasses) + c.progId));
    // For a ProgID without ".1" this is the key just deleted; finding nothing, DeleteTree reports
    // success.
    keep(DeleteTree(std::string(kClasses) + VersionIndependent(c.progId)));
  }
  keep(DeleteTree(std::string(kClasses) + "TypeLib\\" + id.libId));
  keep(DeleteTree(AppIdKey(id)));
  return result;
}

bool RunsAsService(const ServiceIdentity& id) {
  platform::UniqueKey key;
  if (platform::RegOpenKeyEx(HKEY_LOCAL_MACHINE, AppIdKey(id), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return false;
  DWORD type = 0, size = 0;
  const LONG error = platform::RegQueryValueEx(key.get(), "LocalService", &type, nullptr, &size);
  // The size is in bytes: an empty UTF-16 string is its 2-byte terminator alone and counts as no
  // LocalService, while "A" takes 4 and passes.
  return error == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) && size > 2;
}

}  // namespace svcframe
