/*
 * Takes simulated services through opening, starting, pausing, stopping, reconfiguring and
 * deleting, and checks the result, the last error and the state after them. SetUp lays out a
 * running service, a stopped one and one that refuses to stop, and opens the manager handle that
 * the tests open services from. State asks the service calls what a service is doing, while
 * KeyExists looks into the registry, since a service marked for deletion keeps its key for a time.
 * Two tests also compare ServiceRequests, the log of requests made, whose order and contents must
 * match exactly.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/testkit/MachineFixture.h"
#include "platform/testkit/PlatformHooks.h"

namespace {

using platform::ServiceRequest;

class ServicesTest : public MachineFixture {
 protected:
  // The base must be set up before any service is added to it. Stubborn is set to refuse a stop,
  // which gives the tests a service that stays running.
  void SetUp() override {
    MachineFixture::SetUp();
    AddService("Spooler", "running");
    AddService("Idle", "stopped");
    AddService("Stubborn", "running", "C:\\s.exe", "stop=refuse");
    manager_ = platform::OpenSCManager("", "", SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager_, nullptr);
  }
  // The manager handle is closed first, while the machine it was opened on is still set up.
  void TearDown() override {
    platform::CloseServiceHandle(manager_);
    MachineFixture::TearDown();
  }

  // Opens a handle of its own with query rights, so a caller's handle may have been opened for
  // something else. A service that cannot be opened gives 0, which is none of the SERVICE_ states,
  // so the comparison fails.
  DWORD State(const char* name) {
    SC_HANDLE service = platform::OpenService(manager_, name, SERVICE_QUERY_STATUS);
    if (service == nullptr) return 0;
    SERVICE_STATUS status{};
    EXPECT_TRUE(platform::QueryServiceStatus(service, &status));
    platform::CloseServiceHandle(service);
    return status.dwCurrentState;
  }

  // Reads the registry directly and not through OpenService, which shows whether the key itself is
  // gone.
  static bool KeyExists(const char* name) {
    HKEY key = nullptr;
    const std::string path = std::string("SYSTEM\\CurrentControlSet\\Services\\") + name;
    if (platform::RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    platform::RegCloseKey(key);
    return true;
  }

  SC_HANDLE manager_ = nullptr;
};

TEST_F(ServicesTest, OpeningAnswersWithTheServiceErrors) {
  EXPECT_EQ(platform::OpenService(manager_, "NoSuchService", SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(platform::GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(platform::OpenService(manager_, "", SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_NAME);
  // A Services key without a Type value is no service.
  HKEY key = nullptr;
  ASSERT_EQ(platform::RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Plain", KEY_ALL_ACCESS,
                                     &key, nullptr),
            ERROR_SUCCESS);
  platform::RegCloseKey(key);
  EXPECT_EQ(platform::OpenService(manager_, "Plain", SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(platform::GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(State("SPOOLER"), SERVICE_RUNNING);  // names compare without regard to case
  EXPECT_EQ(State("Idle"), SERVICE_STOPPED);

  // Comes last, because under this profile the service manager cannot be opened any more.
  WriteProfile("[system]\nos = 98\n");
  EXPECT_EQ(platform::OpenSCManager("", "", SC_MANAGER_ALL_ACCESS), nullptr);
  EXPECT_EQ(platform::GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
}

TEST_F(ServicesTest, StopAndDeleteFollowTheState) {
  SC_HANDLE spooler = platform::OpenService(manager_, "Spooler", SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(spooler, nullptr);
  SERVICE_STATUS status{};
  EXPECT_TRUE(platform::ControlService(spooler, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(status.dwServiceType, 0x10u);
  // The service is already stopped, so a second stop is an error and not a silent success.
  EXPECT_FALSE(platform::ControlService(spooler, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(platform::GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
  EXPECT_TRUE(platform::DeleteService(spooler));
  // A stopped service loses its key at once, even while the handle used to delete it is still
  // open.
  EXPECT_FALSE(KeyExists("Spooler"));
  platform::CloseServiceHandle(spooler);

  SC_HANDLE stubborn = platform::OpenService(manager_, "Stubborn", SC_MANAGER_ALL_ACCESS);
  EXPECT_FALSE(platform::ControlService(stubborn, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(platform::GetLastError(), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  // Deleting a running service marks it; the key stays until it stops.
  EXPECT_TRUE(platform::DeleteService(stubborn));
  EXPECT_TRUE(KeyExists("Stubborn"));
  // The first deletion only set the mark. A second one is refused because of that mark, although
  // the service and its key are still there.
  EXPECT_FALSE(platform::DeleteService(stubborn));
  EXPECT_EQ(platform::GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  platform::CloseServiceHandle(stubborn);

  // The handle may only query, so deletion fails on its rights, and Idle stays as it was.
  SC_HANDLE readOnly = platform::OpenService(manager_, "Idle", SERVICE_QUERY_STATUS);
  EXPECT_FALSE(platform::DeleteService(readOnly));
  EXPECT_EQ(platform::GetLastError(), ERROR_ACCESS_DENIED);
  platform::CloseServiceHandle(readOnly);

  // The third field is the control code, or 0 for a deletion. Stops that the service's state or
  // its refusal turned down are in the log, as with Spooler's second one. The second deletion of
  // Stubborn and the one without rights are not, so those were turned away before being logged.
  EXPECT_EQ(platform::ServiceRequests(), (std::vector<ServiceRequest>{{"ControlService", "Spooler", 1},
                                                                      {"ControlService", "Spooler", 1},
                                                                      {"DeleteService", "Spooler", 0},
                                                                      {"ControlService", "Stubborn", 1},
                                                                      {"DeleteService", "Stubborn", 0}}));
  EXPECT_FALSE(platform::CloseServiceHandle(readOnly));
  EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(ServicesTest, AMarkedServiceGoesWhenItStops) {
  AddService("Pending", "running", "C:\\p.exe", "stop=pending");
  SC_HANDLE service = platform::OpenService(manager_, "Pending", SC_MANAGER_ALL_ACCESS);
  SERVICE_STATUS status{};
  EXPECT_TRUE(platform::ControlService(service, SERVICE_CONTROL_STOP, &status));
  // A stop may succeed without the service having stopped: with stop=pending the call returns true
  // and the state is only on its way.
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOP_PENDING);
  platform::CloseServiceHandle(service);

  AddService("Marked", "running");
  service = platform::OpenService(manager_, "Marked", SC_MANAGER_ALL_ACCESS);
  EXPECT_TRUE(platform::DeleteService(service));
  EXPECT_TRUE(KeyExists("Marked"));
  // The stop carries out the deletion marked before. The key goes at this point, not when the
  // handle is closed further down.
  EXPECT_TRUE(platform::ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_FALSE(KeyExists("Marked"));
  platform::CloseServiceHandle(service);
}

TEST_F(ServicesTest, StartPauseContinueAndStartTypeFollowTheStates) {
  AddService("Off", "stopped");
  AddService("Held", "paused");
  // The rows run in order on the same services, so each starts from the state the earlier ones
  // left: Spooler is running, gets paused by the third row and continues in the fourth. The last
  // row asks for a pause with a handle opened for stopping; Off is not active either, but the
  // missing right is reported first.
  const struct {
    const char* service;
    DWORD access;
    DWORD control;  // 0: StartService
    bool succeeds;
    DWORD error;
    DWORD state;  // afterwards
  } cases[] = {
      {"Idle", SERVICE_START, 0, true, 0, SERVICE_RUNNING},
      {"Spooler", SERVICE_START, 0, false, ERROR_SERVICE_ALREADY_RUNNING, SERVICE_RUNNING},
      {"Spooler", SERVICE_PAUSE_CONTINUE, SERVICE_CONTROL_PAUSE, true, 0, SERVICE_PAUSED},
      {"Spooler", SERVICE_PAUSE_CONTINUE, SERVICE_CONTROL_CONTINUE, true, 0, SERVICE_RUNNING},
      {"Held", SERVICE_PAUSE_CONTINUE, SERVICE_CONTROL_CONTINUE, true, 0, SERVICE_RUNNING},
      {"Off", SERVICE_PAUSE_CONTINUE, SERVICE_CONTROL_PAUSE, false, ERROR_SERVICE_NOT_ACTIVE, SERVICE_STOPPED},
      {"Off", SERVICE_PAUSE_CONTINUE, SERVICE_CONTROL_CONTINUE, false, ERROR_SERVICE_NOT_ACTIVE, SERVICE_STOPPED},
      {"Off", SERVICE_STOP, SERVICE_CONTROL_PAUSE, false, ERROR_ACCESS_DENIED, SERVICE_STOPPED},
  };
  for (const auto& c : cases) {
    SC_HANDLE service = platform::OpenService(manager_, c.service, c.access);
    ASSERT_NE(service, nullptr) << c.service;
    SERVICE_STATUS status{};
    const BOOL done = c.control == 0 ? platform::StartService(service, 0, nullptr)
                                     : platform::ControlService(service, c.control, &status);
    EXPECT_EQ(done != FALSE, c.succeeds) << c.service << " " << c.control;
    if (!c.succeeds) {
      // Has to be read before State runs, as the calls made there could replace the last error.
      EXPECT_EQ(platform::GetLastError(), c.error) << c.service << " " << c.control;
    }
    EXPECT_EQ(State(c.service), c.state) << c.service << " " << c.control;
    platform::CloseServiceHandle(service);
  }
}

TEST_F(ServicesTest, ADisabledServiceDoesNotStartUntilItsStartTypeChanges) {
  // Only the rights to change and to start are asked for, so the calls below must get by with
  // these two.
  SC_HANDLE service = platform::OpenService(manager_, "Idle", SERVICE_CHANGE_CONFIG | SERVICE_START);
  ASSERT_NE(service, nullptr);
  EXPECT_FALSE(platform::ChangeServiceConfig(service, 0x10, SERVICE_DISABLED, SERVICE_NO_CHANGE));
  EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_PARAMETER);  // only the start type changes here
  ASSERT_TRUE(platform::ChangeServiceConfig(service, SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE));
  EXPECT_FALSE(platform::StartService(service, 0, nullptr));
  EXPECT_EQ(platform::GetLastError(), ERROR_SERVICE_DISABLED);
  ASSERT_TRUE(platform::ChangeServiceConfig(service, SERVICE_NO_CHANGE, SERVICE_DEMAND_START, SERVICE_NO_CHANGE));
  HKEY key = nullptr;
  // The start type is read from the service's key, which shows that the change was stored there.
  ASSERT_EQ(platform::RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Idle", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  DWORD start = 0;
  DWORD size = sizeof start;
  DWORD type = 0;
  EXPECT_EQ(platform::RegQueryValueEx(key, "Start", &type, reinterpret_cast<BYTE*>(&start), &size), ERROR_SUCCESS);
  platform::RegCloseKey(key);
  EXPECT_EQ(start, SERVICE_DEMAND_START);
  EXPECT_TRUE(platform::StartService(service, 0, nullptr));
  EXPECT_EQ(State("Idle"), SERVICE_RUNNING);
  platform::CloseServiceHandle(service);
  // The third field is the new start type for a change and 0 for a start. The change refused for
  // its parameter is missing, while the start refused because the service was disabled is listed.
  const std::vector<ServiceRequest> expected{{"ChangeServiceConfig", "Idle", SERVICE_DISABLED},
                                             {"StartService", "Idle", 0},
                                             {"ChangeServiceConfig", "Idle", SERVICE_DEMAND_START},
                                             {"StartService", "Idle", 0}};
  EXPECT_EQ(platform::ServiceRequests(), expected);
}

}  // namespace
