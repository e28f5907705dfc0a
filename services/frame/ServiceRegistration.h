// A service program's entries in the machine's registry: its AppID (with LocalService
// when it runs as a service), its classes with their ProgIDs, its type library, and the
// service itself under the services key.
#pragma once

#include <string>
#include <vector>

#include "platform/win_types.h"

namespace svcframe {

struct ServiceClass {
  std::string name;    // "HwScanControl"
  std::string clsid;   // braced GUID
  std::string progId;  // with ".1"; the version-independent one drops it
};

struct ServiceIdentity {
  std::string name;   // service name, AppID name, the bus name's last part
  std::string appId;  // braced GUID
  std::string libId;  // braced GUID of the type library
  std::string libName;
  std::vector<ServiceClass> classes;
};

// Each returns ERROR_SUCCESS or the failing error. programPath: the Windows path of the
// running program. failure (when given) receives the text of a failure of the service
// manager: "Could not open Service Manager", "Could not stop service" (the removal goes
// on), "Could not delete service".
LONG RegisterServer(const ServiceIdentity& identity, const std::string& programPath, std::string* failure = nullptr);
// As RegisterServer, then installs the service and names it in the AppID's LocalService.
LONG RegisterService(const ServiceIdentity& identity, const std::string& programPath, std::string* failure = nullptr);
// Stops and deletes the service, removes the classes, the type library and the AppID.
// Entries already absent are no failure.
LONG UnregisterServer(const ServiceIdentity& identity, std::string* failure = nullptr);
// True when the AppID names a LocalService: the program then runs as a service.
bool RunsAsService(const ServiceIdentity& identity);

}  // namespace svcframe
