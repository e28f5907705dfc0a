/*
 * Plays the service control manager from two sources: the Services registry key says which
 * services are installed and how they start, and a text file under the machine root says what
 * state each is in. A service handle carries the stored key name and the granted rights, which
 * ServiceFor checks before an operation goes on. Operations on the run state take gMutex, read the
 * whole file, edit an entry in memory and write everything back. No program is started or stopped;
 * only the recorded state changes. A service without an entry counts as stopped.
 */
#include "platform/services.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/errors.h"
#include "platform/machine.h"
#include "platform/posix/handle_table.h"
#include "platform/posix/profile.h"
#include "platform/posix/request_records.h"
#include "platform/registry.h"
#include "platform/sysinfo.h"
#include "platform/text.h"

namespace platform {

namespace {

constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services";

struct StateName {
  const char* name;
  DWORD state;
};

// Used in both directions, by ReadStates to turn a word into a state and by WriteStates to turn it
// back, so a state missing here would be written as "stopped".
constexpr StateName kStates[] = {
    {"stopped", SERVICE_STOPPED},
    {"start_pending", SERVICE_START_PENDING},
    {"stop_pending", SERVICE_STOP_PENDING},
    {"running", SERVICE_RUNNING},
    {"continue_pending", SERVICE_CONTINUE_PENDING},
    {"pause_pending", SERVICE_PAUSE_PENDING},
    {"paused", SERVICE_PAUSED},
};

// One line of the state file, such as "Spooler running stop=pending deleted=yes". The stop option
// sets how the service answers a stop request, and deleted marks one that goes away once it has
// stopped.
struct ServiceState {
  std::string name;
  DWORD state = SERVICE_STOPPED;
  std::string stop;  // "", "refuse" or "pending"
  bool deleted = false;
};

// The state file is read and written whole under this lock; other processes see each
// change once it is renamed into place.
std::mutex gMutex;

std::string StatesPath() { return MachineRoot() + "/services"; }

// A file that is missing or can't be opened gives an empty list, which the callers take as all
// services stopped.
std::vector<ServiceState> ReadStates() {
  std::vector<ServiceState> states;
  std::ifstream in(StatesPath());
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    ServiceState entry;
    std::string state;
    // Blank lines, comment lines and names without a state are skipped. They are not kept in the
    // list, so the next WriteStates leaves them out of the file.
    if (!(fields >> entry.name) || entry.name[0] == '#' || !(fields >> state)) continue;
    // A word that matches no known state leaves the entry at its default, stopped.
    for (const StateName& known : kStates) {
      if (EqualsNoCase(state, known.name)) entry.state = known.state;
    }
    std::string option;
    while (fields >> option) {
      if (EqualsNoCase(option, "stop=refuse")) entry.stop = "refuse";
      if (EqualsNoCase(option, "stop=pending")) entry.stop = "pending";
      if (EqualsNoCase(option, "deleted=yes")) entry.deleted = true;
    }
    states.push_back(std::move(entry));
  }
  return states;
}

// Replaces the whole file with the given list, so callers must pass everything ReadStates returned
// and not just the entry they changed. Call it with gMutex held.
bool WriteStates(const std::vector<ServiceState>& states) {
  std::string text;
  for (const ServiceState& s : states) {
    const char* state = "stopped";
    for (const StateName& known : kStates) {
      if (known.state == s.state) state = known.name;
    }
    text += s.name + " " + state;
    if (!s.stop.empty()) text += " stop=" + s.stop;
    if (s.deleted) text += " deleted=yes";
    text += "\n";
  }
  // A new file renamed over the old one, so a reader in another process sees either.
  const std::string path = StatesPath();
  // The temporary file lies beside the real one because a rename replaces a file in one step only
  // within a file system. The process id keeps two processes from writing the same temporary file;
  // gMutex does that for threads.
  const std::string temp = path + ".tmp." + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushed before the rename so that a full disk is noticed while the old file is still in
    // place.
    if (!out.flush()) {
      std::remove(temp.c_str());
      SetLastError(ERROR_CANTWRITE);
      return false;
    }
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    SetLastError(ERROR_CANTWRITE);
    return false;
  }
  return true;
}

// The result points into the vector, so it must not be used after an entry is added or erased.
ServiceState* FindState(std::vector<ServiceState>& states, std::string_view name) {
  for (ServiceState& s : states) {
    if (EqualsNoCase(s.name, name)) return &s;
  }
  return nullptr;
}

// The installed service's key name as stored, and its type.
bool FindService(std::string_view name, std::string& keyName, DWORD& type) {
  HKEY services = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kServicesKey, 0, KEY_READ, &services) != ERROR_SUCCESS) return false;
  bool found = false;
  // The subkeys are walked instead of opening the name directly, so that keyName gets the spelling
  // in the registry: asking for "spooler" yields "Spooler" if the key is stored so.
  for (DWORD index = 0;; ++index) {
    std::string sub;
    if (RegEnumKeyEx(services, index, sub, 257) != ERROR_SUCCESS) break;
    if (!EqualsNoCase(sub, name)) continue;
    HKEY key = nullptr;
    if (RegOpenKeyEx(services, sub, 0, KEY_READ, &key) == ERROR_SUCCESS) {
      DWORD valueType = 0;
      DWORD size = sizeof type;
      // A key without a DWORD named "Type" does not count as an installed service, and the search
      // ends there.
      found = RegQueryValueEx(key, "Type", &valueType, reinterpret_cast<BYTE*>(&type), &size) == ERROR_SUCCESS &&
              valueType == REG_DWORD;
      RegCloseKey(key);
    }
    keyName = sub;
    break;
  }
  RegCloseKey(services);
  return found;
}

// The "Start" value; demand start when it is missing or not a DWORD.
DWORD StartTypeOf(const std::string& keyName) {
  DWORD start = SERVICE_DEMAND_START;
  HKEY key = nullptr;
  const std::string path = std::string(kServicesKey) + "\\" + keyName;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return start;
  DWORD type = 0;
  DWORD value = 0;
  DWORD size = sizeof value;
  if (RegQueryValueEx(key, "Start", &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
      type == REG_DWORD && size == sizeof value) {
    start = value;
  }
  RegCloseKey(key);
  return start;
}

bool RemoveServiceKey(const std::string& keyName) {
  HKEY services = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kServicesKey, 0, KEY_ALL_ACCESS, &services) != ERROR_SUCCESS) return false;
  const bool removed = RegDeleteTree(services, keyName) == ERROR_SUCCESS;
  RegCloseKey(services);
  return removed;
}

class ManagerObject : public KernelObject {
 public:
  explicit ManagerObject(DWORD granted) : access(granted) {}
  DWORD access;
};

// Name and type are copied when the service is opened, so the handle can still report a status
// after the registry key has been removed.
class ServiceObject : public KernelObject {
 public:
  ServiceObject(std::string stored, DWORD serviceType, DWORD granted)
      : name(std::move(stored)), type(serviceType), access(granted) {}
  std::string name;  // the key's name as stored
  DWORD type;
  DWORD access;
};

SC_HANDLE ToSc(HANDLE handle) { return reinterpret_cast<SC_HANDLE>(handle); }
HANDLE FromSc(SC_HANDLE handle) { return reinterpret_cast<HANDLE>(handle); }

// Finds the service behind a handle and checks that all the needed rights were granted when it was
// opened; on failure it sets the last error and returns null. With needed 0 the rights test passes
// for any service handle.
std::shared_ptr<ServiceObject> ServiceFor(SC_HANDLE handle, DWORD needed) {
  const auto object = FindHandleOf<ServiceObject>(FromSc(handle));
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if ((object->access & needed) != needed) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return object;
}

// A null status is ignored, since ControlService may be called without one, and a null state is
// reported as stopped. Stop is listed as accepted just while the service is running and not set to
// refuse it.
void FillStatus(const ServiceObject& service, const ServiceState* state, SERVICE_STATUS* status) {
  if (status == nullptr) return;
  *status = SERVICE_STATUS{};
  status->dwServiceType = service.type;
  status->dwCurrentState = state != nullptr ? state->state : SERVICE_STOPPED;
  const bool accepts = state != nullptr && state->state == SERVICE_RUNNING && state->stop != "refuse";
  status->dwControlsAccepted = accepts ? SERVICE_ACCEPT_STOP : 0;
}

}  // namespace

SC_HANDLE OpenSCManager(std::string_view machineName, std::string_view /*databaseName*/, DWORD access) {
  // Windows versions outside the NT line have no service manager, and callers can tell that from
  // this error.
  if (CurrentProfile()->platformId != VER_PLATFORM_WIN32_NT) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return nullptr;
  }
  if (!machineName.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  return ToSc(AddHandle(std::make_shared<ManagerObject>(access)));
}

SC_HANDLE OpenService(SC_HANDLE manager, std::string_view serviceName, DWORD access) {
  if (!FindHandleOf<ManagerObject>(FromSc(manager))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (serviceName.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  std::string keyName;
  DWORD type = 0;
  if (!FindService(serviceName, keyName, type)) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  return ToSc(AddHandle(std::make_shared<ServiceObject>(keyName, type, access)));
}

BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) {
  const auto object = ServiceFor(service, SERVICE_QUERY_STATUS);
  if (!object) return FALSE;
  if (status == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(gMutex);
  std::vector<ServiceState> states = ReadStates();
  FillStatus(*object, FindState(states, object->name), status);
  return TRUE;
}

// Checks the handle and its rights, then the control code, then whether the present state allows
// the request. From the state checks on, refusals fill in the status too, so the caller sees why
// the request failed.
BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) {
  const DWORD needed = control == SERVICE_CONTROL_STOP          ? SERVICE_STOP
                       : control == SERVICE_CONTROL_PAUSE       ? SERVICE_PAUSE_CONTINUE
                       : control == SERVICE_CONTROL_CONTINUE    ? SERVICE_PAUSE_CONTINUE
                       : control == SERVICE_CONTROL_INTERROGATE ? SERVICE_INTERROGATE
                                                                : 0;
  const auto object = ServiceFor(service, needed);
  if (!object) return FALSE;
  // Tested after the handle, so an unknown control sent to a bad handle reports the handle. Zero
  // stands for a control that the table above does not list.
  if (needed == 0) {
    SetLastError(ERROR_INVALID_SERVICE_CONTROL);
    return FALSE;
  }
  std::lock_guard lock(gMutex);
  std::vector<ServiceState> states = ReadStates();
  ServiceState* state = FindState(states, object->name);
  // Interrogation changes nothing, so it returns before the request is recorded and before the
  // file would be written.
  if (control == SERVICE_CONTROL_INTERROGATE) {
    FillStatus(*object, state, status);
    return TRUE;
  }
  RecordServiceRequest("ControlService", object->name, control);
  if (state == nullptr || state->state == SERVICE_STOPPED) {
    FillStatus(*object, state, status);
    SetLastError(ERROR_SERVICE_NOT_ACTIVE);
    return FALSE;
  }
  if (control != SERVICE_CONTROL_STOP) {
    // Pause and continue act on a running or paused service only.
    if (state->state != SERVICE_RUNNING && state->state != SERVICE_PAUSED) {
      FillStatus(*object, state, status);
      SetLastError(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
      return FALSE;
    }
    // Pausing a paused service or continuing a running one succeeds and leaves the state as it
    // was.
    state->state = control == SERVICE_CONTROL_PAUSE ? SERVICE_PAUSED : SERVICE_RUNNING;
    FillStatus(*object, state, status);
    return WriteStates(states);
  }
  if (state->stop == "refuse") {
    FillStatus(*object, state, status);
    SetLastError(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    return FALSE;
  }
  // With stop=pending the service stays in SERVICE_STOP_PENDING, as another stop request leads to
  // the same state. This lets a caller meet a service that does not finish stopping.
  state->state = state->stop == "pending" ? SERVICE_STOP_PENDING : SERVICE_STOPPED;
  // The status has to be filled in before the erase below, which would leave state pointing at a
  // removed entry.
  FillStatus(*object, state, status);
  // Completes a DeleteService that came while the service was active: that call set deleted and
  // kept the key, and now that the service has stopped both the key and the entry go.
  if (state->state == SERVICE_STOPPED && state->deleted) {
    RemoveServiceKey(object->name);
    std::erase_if(states, [&](const ServiceState& s) { return EqualsNoCase(s.name, object->name); });
  }
  if (!WriteStates(states)) return FALSE;
  return TRUE;
}

BOOL StartService(SC_HANDLE service, DWORD /*argumentCount*/, const char* const* /*arguments*/) {
  const auto object = ServiceFor(service, SERVICE_START);
  if (!object) return FALSE;
  std::lock_guard lock(gMutex);
  std::vector<ServiceState> states = ReadStates();
  ServiceState* state = FindState(states, object->name);
  RecordServiceRequest("StartService", object->name, 0);
  // Any state but stopped counts as running here, so a paused service or one with a stop pending
  // can't be started either.
  if (state != nullptr && state->state != SERVICE_STOPPED) {
    SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
    return FALSE;
  }
  if (state != nullptr && state->deleted) {
    SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
    return FALSE;
  }
  if (StartTypeOf(object->name) == SERVICE_DISABLED) {
    SetLastError(ERROR_SERVICE_DISABLED);
    return FALSE;
  }
  // A service that has had no entry so far gets its first one here, under the stored key name and
  // with no stop option.
  if (state == nullptr) {
    states.push_back(ServiceState{object->name, SERVICE_RUNNING, "", false});
  } else {
    state->state = SERVICE_RUNNING;
  }
  return WriteStates(states);
}

// Changes the start type and nothing else: the other two settings must be SERVICE_NO_CHANGE, and a
// start type above SERVICE_DISABLED, the highest one, is refused.
BOOL ChangeServiceConfig(SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl) {
  const auto object = ServiceFor(service, SERVICE_CHANGE_CONFIG);
  if (!object) return FALSE;
  if (serviceType != SERVICE_NO_CHANGE || errorControl != SERVICE_NO_CHANGE ||
      (startType != SERVICE_NO_CHANGE && startType > SERVICE_DISABLED)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(gMutex);
  RecordServiceRequest("ChangeServiceConfig", object->name, startType);
  // A call that changes nothing still succeeds, and it has been recorded by now.
  if (startType == SERVICE_NO_CHANGE) return TRUE;
  HKEY key = nullptr;
  const std::string path = std::string(kServicesKey) + "\\" + object->name;
  if (const LONG opened = RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS, &key); opened != ERROR_SUCCESS) {
    // The service was there when the handle was opened, so a missing key means that it has been
    // deleted since.
    SetLastError(opened == ERROR_FILE_NOT_FOUND ? ERROR_SERVICE_MARKED_FOR_DELETE : static_cast<DWORD>(opened));
    return FALSE;
  }
  const LONG written =
      RegSetValueEx(key, "Start", REG_DWORD, reinterpret_cast<const BYTE*>(&startType), sizeof startType);
  RegCloseKey(key);
  if (written != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(written));
    return FALSE;
  }
  return TRUE;
}

// Removes a stopped service at once. One in any other state is only marked, and keeps its registry
// key until ControlService brings it to a stop.
BOOL DeleteService(SC_HANDLE service) {
  const auto object = ServiceFor(service, DELETE_SERVICE_ACCESS);
  if (!object) return FALSE;
  std::lock_guard lock(gMutex);
  std::vector<ServiceState> states = ReadStates();
  ServiceState* state = FindState(states, object->name);
  if (state != nullptr && state->deleted) {
    SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
    return FALSE;
  }
  std::string keyName;
  DWORD type = 0;
  if (!FindService(object->name, keyName, type)) {
    SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
    return FALSE;
  }
  RecordServiceRequest("DeleteService", object->name, 0);
  if (state == nullptr || state->state == SERVICE_STOPPED) {
    if (!RemoveServiceKey(keyName)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // Without an entry the state file has nothing to remove, so it is not rewritten.
    if (state == nullptr) return TRUE;
    std::erase_if(states, [&](const ServiceState& s) { return EqualsNoCase(s.name, object->name); });
  } else {
    state->deleted = true;
  }
  return WriteStates(states);
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
  const HANDLE plain = FromSc(handle);
  // The handle table holds other kinds of object as well, such as tokens; those are refused here
  // and stay open.
  if (!FindHandleOf<ManagerObject>(plain) && !FindHandleOf<ServiceObject>(plain)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  RemoveHandle(plain);
  return TRUE;
}

}  // namespace platform
