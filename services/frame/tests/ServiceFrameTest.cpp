// The service frame's pure parts: the command line, the caller policy, text for the bus,
// and the registration entries in a throw-away machine's registry.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sdbus-c++/sdbus-c++.h>

#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/testkit/MachineFixture.h"
#include "platform/testkit/PlatformHooks.h"
#include "platform/text.h"
#include "services/frame/BusPath.h"
#include "services/frame/BusText.h"
#include "services/frame/CallerAccess.h"
#include "services/frame/ServiceCommand.h"
#include "services/frame/ServiceRegistration.h"

namespace svcframe {
namespace {

TEST(ServiceCommandTest, TheFirstKnownTokenAfterADashOrSlashDecides) {
  const struct {
    std::vector<std::string> arguments;
    ServiceCommand command;
  } cases[] = {
      {{}, ServiceCommand::kRun},
      {{"-RegServer"}, ServiceCommand::kRegServer},
      {{"/rEgSeRvEr"}, ServiceCommand::kRegServer},
      {{"RegServer"}, ServiceCommand::kRun},  // no '-' or '/'
      {{"/Service"}, ServiceCommand::kService},
      {{"-SERVICE"}, ServiceCommand::kService},
      {{"-UnregServer"}, ServiceCommand::kUnregServer},
      {{"-Embedding", "/unregserver", "-RegServer"}, ServiceCommand::kUnregServer},
      {{"x-RegServer"}, ServiceCommand::kRegServer},
      {{"-RegServerX"}, ServiceCommand::kRun},
      {{"-", "/"}, ServiceCommand::kRun},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ParseServiceCommand(c.arguments), c.command) << ::testing::PrintToString(c.arguments);
}

TEST(CallerPolicyTest, RootTheServicesUserAndTheGroupMayCall) {
  // A table stands for the group database, read at every call.
  std::map<uid_t, std::vector<gid_t>> members = {{1002, {100, 555}}};
  std::optional<gid_t> group = gid_t{555};
  const GroupDirectory directory{[&](const std::string& name) { return name == "ops" ? group : std::nullopt; },
                                 [&](uid_t uid) {
                                   const auto found = members.find(uid);
                                   return found == members.end() ? std::vector<gid_t>{} : found->second;
                                 }};
  const CallerPolicy policy(1000, "ops", directory);
  const struct {
    CallerCredentials caller;
    bool allowed;
    bool privileged;
  } cases[] = {
      {{0, 0, {}}, true, true},
      {{1000, 100, {}}, true, true},         // the service's own user
      {{1001, 555, {}}, true, false},        // the bus reports the group as its primary
      {{1001, 100, {7, 555}}, true, false},  // or among its others
      {{1002, 100, {7}}, true, false},       // the database has it in the group
      {{1001, 100, {7, 8}}, false, false},
      {{static_cast<uid_t>(-1), 555, {555}}, false, false},  // the bus could not say who
  };
  for (const auto& c : cases) {
    EXPECT_EQ(policy.Allows(c.caller), c.allowed) << c.caller.uid;
    EXPECT_EQ(policy.Privileged(c.caller), c.privileged) << c.caller.uid;
  }

  // Joining the group counts at the next call; a group that goes takes its members along.
  const CallerCredentials joiner{1003, 100, {7}};
  EXPECT_FALSE(policy.Allows(joiner));
  members[1003] = {100, 555};
  EXPECT_TRUE(policy.Allows(joiner));
  group.reset();
  EXPECT_FALSE(policy.Allows(joiner));
  EXPECT_TRUE(policy.Allows({0, 0, {}}));

  // Acting for a caller takes its groups from the bus, else from the database.
  const platform::CallerIdentity fromBus = policy.IdentityOf({1001, 100, {7, 555}});
  EXPECT_EQ(fromBus.gid, 100u);
  EXPECT_EQ(fromBus.groups, (std::vector<std::uint32_t>{7, 555}));
  const platform::CallerIdentity fromDatabase = policy.IdentityOf({1002, static_cast<gid_t>(-1), {}});
  EXPECT_EQ(fromDatabase.gid, 100u);
  EXPECT_EQ(fromDatabase.groups, (std::vector<std::uint32_t>{100, 555}));

  EXPECT_FALSE(GroupId("no-such-group-here").has_value());
  EXPECT_EQ(GroupId("root"), gid_t{0});
  EXPECT_THAT(GroupsOfUser(0), ::testing::Contains(gid_t{0}));
}

// What the bus driver reports for a connection, made credentials; a caller whose user or
// process the bus does not give is not served at all.
TEST(CallerPolicyTest, ACallerTheBusCannotNameIsUnidentified) {
  constexpr std::uint32_t kNone = static_cast<std::uint32_t>(-1);
  std::vector<pid_t> asked;
  // pid 42 is user 1000's with real group 100; any other pid has gone or changed hands.
  const auto primaryGroupOf = [&asked](pid_t pid, uid_t uid) -> std::optional<gid_t> {
    asked.push_back(pid);
    return pid == 42 && uid == 1000 ? std::optional<gid_t>(100) : std::nullopt;
  };
  const std::vector<std::uint32_t> groups{100, 555};
  const struct {
    const char* name;
    ReportedCredentials reported;
    std::string_view why;  // empty: identified
    gid_t gid;
    std::vector<gid_t> supplementary;
  } cases[] = {
      {"all given", {1000, 42, groups}, "", 100, {100, 555}},
      {"no groups: the database's", {1000, 42, std::nullopt}, "", kNone, {}},
      {"pid now another user's", {1000, 43, groups}, "", kNone, {}},
      {"pid 0: a namespace the bus cannot see", {1000, 0, groups}, "process", kNone, {}},
      {"no pid", {1000, std::nullopt, groups}, "process", kNone, {}},
      {"pid beyond pid_t", {1000, 0x80000000u, groups}, "process", kNone, {}},
      {"no user", {std::nullopt, 42, groups}, "user", kNone, {}},
      {"user -1", {kNone, 42, groups}, "user", kNone, {}},
      {"root in a namespace the bus cannot see", {0, 0, std::vector<std::uint32_t>{0}}, "process", kNone, {}},
      {"nothing", {}, "user", kNone, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asked.clear();
    const CallerCredentials caller = CredentialsOf(c.reported, primaryGroupOf);
    const std::string_view why = Unidentified(caller);
    if (c.why.empty()) {
      EXPECT_EQ(why, "");
      EXPECT_EQ(caller.uid, *c.reported.uid);
      EXPECT_EQ(caller.pid, static_cast<pid_t>(*c.reported.pid));
    } else {
      EXPECT_THAT(std::string(why), ::testing::HasSubstr(std::string(c.why)));
      EXPECT_TRUE(asked.empty()) << "procfs asked for a caller that is refused anyway";
    }
    EXPECT_EQ(caller.gid, c.gid);
    EXPECT_EQ(caller.supplementaryGids, c.supplementary);
  }

  // The real group from procfs, only while the pid is still the user's.
  EXPECT_EQ(ProcessGroup(::getpid(), ::getuid()), ::getgid());
  EXPECT_EQ(ProcessGroup(::getpid(), ::getuid() + 1), std::nullopt);
  EXPECT_EQ(ProcessGroup(0, 0), std::nullopt);
}

TEST(BusTextTest, MalformedUtf8AndNulsBecomeReplacementCharacters) {
  const std::string replacement = "\xEF\xBF\xBD";
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"caf\xE9", "caf" + replacement},
      {std::string("a\0b", 3), "a" + replacement + "b"},
      {"\xED\xA0\x80", replacement + replacement + replacement},  // an encoded surrogate
      {"\xC0\xAF", replacement + replacement},                    // overlong
      {"\xF0\x9F\x98", replacement + replacement + replacement},  // cut short
  };
  for (const auto& c : cases) EXPECT_EQ(RepairUtf8(c.in), c.out) << ::testing::PrintToString(c.in);
}

// Host names may hold any bytes; the bus carries only valid text. Each path goes as text a
// bus accepts and comes back byte for byte, and what is already plain text is untouched.
TEST(BusTextTest, HostPathsCrossTheBusAsTextAndComeBackByteForByte) {
  const struct {
    std::string host;
    std::string bus;
  } cases[] = {
      {"/home/a/plain.txt", "/home/a/plain.txt"},
      {"/home/a/caf\xC3\xA9 \xEF\xBF\xBD", "/home/a/caf\xC3\xA9 \xEF\xBF\xBD"},  // a real U+FFFD stays
      {"/home/a/b\\c", "/home/a/b\\c"},
      {"/home/a/caf\xE9.txt", "/home/a/caf\xEF\x83\xA9.txt"},  // 0xE9 as U+F0E9
      {"/home/a/\xFF\xFE", "/home/a/\xEF\x83\xBF\xEF\x83\xBE"},
      {"/home/a/\xC0\xAF", "/home/a/\xEF\x83\x80\xEF\x82\xAF"},  // overlong
      // A name already holding U+F001 has its bytes escaped, so it cannot pass for 0x01.
      {"/home/a/\xEF\x80\x81", "/home/a/\xEF\x83\xAF\xEF\x82\x80\xEF\x82\x81"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.host));
    const std::string bus = HostPathToBus(c.host);
    EXPECT_EQ(bus, c.bus);
    EXPECT_EQ(RepairUtf8(bus), bus);
    EXPECT_EQ(HostPathFromBus(bus), c.host);
  }
}

// A path sent over the bus names its file by itself, never against the service's folder.
class BusPathTest : public MachineFixture {};

TEST_F(BusPathTest, OnlyAbsoluteHostAndDrivePathsAreTaken) {
  const struct {
    std::string given;
    std::string machine;  // empty: refused with error
    const char* error;
  } cases[] = {
      {drive_ + "/etc/shadow", "C:\\etc\\shadow", nullptr},
      {drive_ + "/home/../etc/shadow", "C:\\etc\\shadow", nullptr},
      {drive_ + "/caf\xEF\x83\xA9", "C:\\caf\xEF\x83\xA9", nullptr},  // the byte 0xE9, as the platform names it
      {"C:\\etc\\shadow", "C:\\etc\\shadow", nullptr},
      {"c:/etc", "c:/etc", nullptr},
      {"../../etc/shadow", "", kPathNotAbsoluteError},
      {"etc\\shadow", "", kPathNotAbsoluteError},
      {"C:etc", "", kPathNotAbsoluteError},
      {"", "", kPathNotAbsoluteError},
      {drive_ + "/a\xEF\x80\x80-b", "", kPathNotAbsoluteError},      // an escaped NUL
      {"C:\\etc\\shadow\xEF\x80\x80-b", "", kPathNotAbsoluteError},  // the platform's NUL
      {"/nowhere-on-any-drive/x", "", kPathOnNoDriveError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.given));
    if (c.error == nullptr) {
      EXPECT_EQ(MachinePathFromBus("Method", c.given), c.machine);
      continue;
    }
    try {
      MachinePathFromBus("Method", c.given);
      ADD_FAILURE() << "taken";
    } catch (const sdbus::Error& error) {
      EXPECT_EQ(error.getName(), c.error);
      EXPECT_THAT(error.getMessage(), ::testing::StartsWith("Method: "));
    }
  }
}

class ServiceRegistrationTest : public MachineFixture {
 protected:
  static ServiceIdentity Identity() {
    return {"HwTestSvc",
            "{11111111-2222-3333-4444-555555555555}",
            "{AAAAAAAA-2222-3333-4444-555555555555}",
            "HwTestSvcLib",
            {{"HwThing", "{BBBBBBBB-2222-3333-4444-555555555555}", "HwTestSvc.HwThing.1"}}};
  }
  static std::optional<std::string> Text(const std::string& key, const std::string& value) {
    HKEY handle = nullptr;
    if (platform::RegOpenKeyEx(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &handle) != ERROR_SUCCESS) return std::nullopt;
    DWORD type = 0, size = 0;
    std::vector<BYTE> data(4096);
    size = static_cast<DWORD>(data.size());
    const LONG error = platform::RegQueryValueEx(handle, value, &type, data.data(), &size);
    platform::RegCloseKey(handle);
    if (error != ERROR_SUCCESS) return std::nullopt;
    std::string text = platform::Utf16LeToUtf8(data.data(), size);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
  }
  static bool Installed(const std::string& name) {
    SC_HANDLE manager = platform::OpenSCManager("", "", SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = platform::OpenService(manager, name, SERVICE_QUERY_STATUS);
    if (service != nullptr) platform::CloseServiceHandle(service);
    platform::CloseServiceHandle(manager);
    return service != nullptr;
  }
};

TEST_F(ServiceRegistrationTest, RegisterInstallAndRemoveTheEntries) {
  const ServiceIdentity id = Identity();
  const std::string appId = "SOFTWARE\\Classes\\AppID\\" + id.appId;
  const std::string clsid = "SOFTWARE\\Classes\\CLSID\\" + id.classes[0].clsid;
  const std::string program = "C:\\Program Files\\Hw\\HwTestSvc";

  ASSERT_EQ(RegisterServer(id, program), ERROR_SUCCESS);
  EXPECT_EQ(Text(appId, ""), "HwTestSvc");
  EXPECT_EQ(Text(clsid + "\\LocalServer32", ""), program);
  EXPECT_EQ(Text(clsid, "AppID"), id.appId);
  EXPECT_EQ(Text("SOFTWARE\\Classes\\HwTestSvc.HwThing.1\\CLSID", ""), id.classes[0].clsid);
  EXPECT_EQ(Text("SOFTWARE\\Classes\\HwTestSvc.HwThing\\CurVer", ""), "HwTestSvc.HwThing.1");
  EXPECT_FALSE(RunsAsService(id));
  EXPECT_FALSE(Installed(id.name));

  ASSERT_EQ(RegisterService(id, program), ERROR_SUCCESS);
  EXPECT_TRUE(RunsAsService(id));
  EXPECT_TRUE(Installed(id.name));
  EXPECT_EQ(Text("SYSTEM\\CurrentControlSet\\Services\\HwTestSvc", "ImagePath"), "\"" + program + "\"");

  // RegServer again: the service goes, the AppID keeps no LocalService.
  ASSERT_EQ(RegisterServer(id, program), ERROR_SUCCESS);
  EXPECT_FALSE(RunsAsService(id));
  EXPECT_FALSE(Installed(id.name));
  EXPECT_EQ(Text(appId, ""), "HwTestSvc");

  ASSERT_EQ(RegisterService(id, program), ERROR_SUCCESS);
  ASSERT_EQ(UnregisterServer(id), ERROR_SUCCESS);
  EXPECT_FALSE(Installed(id.name));
  EXPECT_FALSE(RunsAsService(id));
  EXPECT_FALSE(Text(appId, "").has_value());
  EXPECT_FALSE(Text(clsid, "").has_value());
  EXPECT_FALSE(Text("SOFTWARE\\Classes\\HwTestSvc.HwThing\\CLSID", "").has_value());
  EXPECT_EQ(UnregisterServer(id), ERROR_SUCCESS);  // nothing left to remove
}

TEST_F(ServiceRegistrationTest, AServiceThatWillNotStopIsReportedAndStillMarkedForRemoval) {
  const ServiceIdentity id = Identity();
  AddService(id.name, "running", "C:\\HwTestSvc", "stop=refuse");
  std::string failure;
  EXPECT_EQ(UnregisterServer(id, &failure), ERROR_SUCCESS);
  EXPECT_EQ(failure, "Could not stop service");
  EXPECT_THAT(platform::ServiceRequests(), ::testing::Contains(platform::ServiceRequest{"DeleteService", id.name, 0}));
}

}  // namespace
}  // namespace svcframe
