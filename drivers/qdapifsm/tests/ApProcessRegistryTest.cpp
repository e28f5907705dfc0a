// Process starts and exits, registry key creation and value changes.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "drivers/qdapifsm/testkit/ApFixtureProcesses.h"
#include "drivers/qdapifsm/ApRegistrySource.h"
#include "drivers/qdapifsm/testkit/ManualClock.h"
#include "drivers/qdapifsm/tests/ApTestKit.h"
#include "platform/errors.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "platform/text.h"

// Calls the driver's process and registry callbacks and compares their status with the
// notifications the fixture's client recorded. Most tests call the callbacks directly; one spawns
// a real child that writes through the platform's registry layer, and one changes a process table
// that is tied to the driver. The client's answer function supplies the verdicts, and Sent() keeps
// the notifications in order until Clear(). The spawned child is given this process's environment.
extern char** environ;

namespace qdapifsm::testing {
namespace {

constexpr std::string_view kSoftware = "\\REGISTRY\\MACHINE\\SOFTWARE";

class ProcessRegistryTest : public DriverFixture {
 protected:
  // The clock is set before the base SetUp, and registry and process monitoring are both on before
  // a test begins.
  void SetUp() override {
    clock_ = &manual_;
    DriverFixture::SetUp();
    ASSERT_EQ(Command(AP_CMD_SET_MONITOR, AP_MONITOR_REGISTRY, 1), STATUS_SUCCESS);
    ASSERT_EQ(Command(AP_CMD_SET_MONITOR, AP_MONITOR_PROCESS, 1), STATUS_SUCCESS);
  }
  // Asks the driver's callback as kApp would. A test that needs the key to exist creates it
  // through platform::RegCreateKeyEx.
  NTSTATUS CreateKey(const std::string& name) {
    return driver_->RegistryPreCreateKey(kApp, std::string(kSoftware) + "\\" + name);
  }
  ManualClock manual_;
};

TEST_F(ProcessRegistryTest, ValuesAreReportedWhenTheirDataChanges) {
  HKEY key = nullptr;
  ASSERT_EQ(platform::RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", KEY_ALL_ACCESS, &key, nullptr), 0);
  const BYTE data[4] = {1, 2, 3, 4};
  // The stored value the rows below are compared with: 1, 2, 3, 4 as a REG_DWORD.
  ASSERT_EQ(platform::RegSetValueEx(key, "Value", REG_DWORD, data, 4), 0);
  platform::RegCloseKey(key);
  const std::string path = std::string(kSoftware) + "\\Test";
  const BYTE other[4] = {1, 2, 3, 5};
  struct Row {
    const char* what;
    const char* name;
    DWORD type;
    const BYTE* data;
    std::size_t size;
    // The operation the client should see, or 0 when nothing should be sent.
    std::uint32_t reported;
  };
  // Size and bytes decide, not the type: the same four bytes as REG_BINARY go unreported, while
  // their first three are a change. A name not stored yet is a new value, but the default value,
  // with its empty name, is not reported even though this test never stored it.
  const Row rows[] = {
      {"same data", "Value", REG_DWORD, data, 4, 0},
      {"same data, another type", "Value", REG_BINARY, data, 4, 0},
      {"other data", "Value", REG_DWORD, other, 4, AP_OP_REG_CHANGE_VALUE},
      {"other size", "Value", REG_BINARY, data, 3, AP_OP_REG_CHANGE_VALUE},
      {"a new value", "Fresh", REG_DWORD, data, 4, AP_OP_REG_NEW_VALUE},
      {"the default value", "", REG_SZ, data, 4, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    client_.Clear();
    EXPECT_EQ(driver_->RegistryPreSetValue({.processId = kApp,
                                            .keyPath = path,
                                            .valueName = row.name,
                                            .type = row.type,
                                            .data = row.data,
                                            .size = row.size}),
              STATUS_SUCCESS);
    EXPECT_EQ(client_.Operations(),
              row.reported ? std::vector<std::uint32_t>{row.reported} : std::vector<std::uint32_t>{});
  }
  // An allowed process is not asked about.
  client_.Clear();
  ASSERT_EQ(Command(AP_CMD_ADD_ALLOWED_PID, kApp), STATUS_SUCCESS);
  // The same data was reported in the third row; only the allowed list makes the difference here.
  EXPECT_EQ(driver_->RegistryPreSetValue(
                {.processId = kApp, .keyPath = path, .valueName = "Value", .type = REG_DWORD, .data = other, .size = 4}),
            STATUS_SUCCESS);
  EXPECT_TRUE(client_.Sent().empty());
}

TEST_F(ProcessRegistryTest, RecentDenialsAreDeniedWithoutAsking) {
  client_.answer = [](const ApReceived&) { return ApPortReply{0, AP_VERDICT_DENY, 0, 0}; };
  EXPECT_EQ(CreateKey("Early"), STATUS_ACCESS_DENIED);
  EXPECT_EQ(AttributeText(client_.Sent()[0], AP_ATTR_KEY_PATH), "HKLM\\SOFTWARE\\Early");
  // After 150 ms the denial still holds and the count stays at 1. After 250 ms, with "Late", it
  // has lapsed: one question for its first try and one for its second bring the count to 3.
  manual_.Advance(150);
  EXPECT_EQ(CreateKey("Early"), STATUS_ACCESS_DENIED);
  EXPECT_EQ(client_.Sent().size(), 1u);

  EXPECT_EQ(CreateKey("Late"), STATUS_ACCESS_DENIED);
  manual_.Advance(250);
  EXPECT_EQ(CreateKey("Late"), STATUS_ACCESS_DENIED);
  EXPECT_EQ(client_.Sent().size(), 3u);

  // Sixteen are remembered; the seventeenth is asked about again.
  manual_.Advance(1000);
  client_.Clear();
  // The clock stands still through this loop, so a denial can drop out by number alone and not by
  // age.
  for (int i = 0; i < 17; ++i) EXPECT_EQ(CreateKey("Key" + std::to_string(i)), STATUS_ACCESS_DENIED);
  EXPECT_EQ(CreateKey("Key0"), STATUS_ACCESS_DENIED);
  EXPECT_EQ(CreateKey("Key16"), STATUS_ACCESS_DENIED);
  // Seventeen keys make 17 questions. Key16 pushed out Key0, which is asked about again and makes
  // 18; Key16 is still remembered and adds none.
  EXPECT_EQ(client_.Sent().size(), 18u);
}

TEST_F(ProcessRegistryTest, AnExistingKeyIsOnlyOpened) {
  EXPECT_EQ(CreateKey("Microsoft"), STATUS_SUCCESS);
  HKEY key = nullptr;
  ASSERT_EQ(platform::RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\There", KEY_ALL_ACCESS, &key, nullptr), 0);
  platform::RegCloseKey(key);
  // With a denial as the answer, a question about the key would show as a refused status. The
  // empty Sent() below also covers the first call, for "Microsoft".
  client_.answer = [](const ApReceived&) { return ApPortReply{0, AP_VERDICT_DENY, 0, 0}; };
  EXPECT_EQ(CreateKey("There"), STATUS_SUCCESS);
  EXPECT_TRUE(client_.Sent().empty());
}

TEST_F(ProcessRegistryTest, AChildWritingThroughTheRegistryLayerIsRefused) {
  client_.answer = [](const ApReceived&) { return ApPortReply{0, AP_VERDICT_DENY, 0, 0}; };
  platform::RegistryMonitor monitor;
  // From here on, registry changes made through the platform layer are put to the driver, those of
  // other processes included.
  ASSERT_TRUE(monitor.Start(ApRegistryDecider(*driver_)));
  int input[2];
  int output[2];
  ASSERT_EQ(pipe(input), 0);
  ASSERT_EQ(pipe(output), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child reads its standard input from one pipe and writes its standard output to the other.
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  const std::string root = platform::MachineRoot();
  char* argv[] = {const_cast<char*>(HW_REGISTRY_WRITER), const_cast<char*>(root.c_str()), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, HW_REGISTRY_WRITER, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its copies of the child's ends. If it kept output[1] open, the read below
  // would never see the end of the pipe should the child exit without writing.
  close(input[0]);
  close(output[1]);
  // The child is known to the driver before it writes.
  const ApCreateInfo info{static_cast<std::uint64_t>(getpid()), ApDeviceFormOf("C:\\Tools\\writer.exe")};
  ASSERT_EQ(driver_->ProcessNotifyEx(static_cast<std::uint64_t>(child), &info), STATUS_SUCCESS);
  // Sent only after ProcessNotifyEx has returned, which is what keeps the child's writes behind
  // its registration.
  ASSERT_EQ(write(input[1], "go\n", 3), 3);
  close(input[1]);
  // Zeroed, and read with one byte to spare, so the text is terminated for the comparison below.
  char text[64] = {};
  const ssize_t got = read(output[0], text, sizeof text - 1);
  close(output[0]);
  int status = 0;
  // Reaps the child before the assertions, which may leave the test early.
  waitpid(child, &status, 0);
  ASSERT_GT(got, 0);
  EXPECT_STREQ(text, "5 5\n");
  HKEY key = nullptr;
  // The refusal is checked in the registry too: the key must not exist, whatever the child
  // printed.
  EXPECT_EQ(platform::RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\ChildKey", 0, KEY_READ, &key),
            static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  // Its start went unreported: its parent, this test, has no image in the driver's table.
  const std::vector<std::uint32_t> ops = client_.Operations();
  EXPECT_EQ(ops, (std::vector<std::uint32_t>{AP_OP_REG_CREATE_KEY, AP_OP_REG_NEW_VALUE}));
  // The notification names the child that wrote, not this process, where the driver runs.
  EXPECT_EQ(client_.Sent().back().Header().ProcessId, static_cast<std::uint64_t>(child));
}

TEST_F(ProcessRegistryTest, ImagePathsInDosForm) {
  struct Row {
    const char* device;
    NTSTATUS status;
    const char* dos;
    bool network;
  };
  // Both network prefixes give a \\server path, and volume names match in any case. An unknown
  // volume is not found, while a volume with no path after it, or an empty string, is an invalid
  // name.
  const Row rows[] = {
      {"\\??\\UNC\\srv\\share\\a.exe", STATUS_SUCCESS, "\\\\srv\\share\\a.exe", true},
      {"\\Device\\LanmanRedirector\\srv\\share\\a.exe", STATUS_SUCCESS, "\\\\srv\\share\\a.exe", true},
      {"\\Device\\HarddiskVolume1\\Tools\\app.exe", STATUS_SUCCESS, "C:\\Tools\\app.exe", false},
      {"\\device\\harddiskvolume1\\x.exe", STATUS_SUCCESS, "C:\\x.exe", false},
      {"\\Device\\HarddiskVolume9\\x.exe", STATUS_OBJECT_NAME_NOT_FOUND, "", false},
      {"\\Device\\HarddiskVolume1", STATUS_OBJECT_NAME_INVALID, "", false},
      {"", STATUS_OBJECT_NAME_INVALID, "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.device);
    // Fresh for each row, so the failing rows also show that dos stays empty and network false.
    std::string dos;
    bool network = false;
    EXPECT_EQ(ApDosFormOf(row.device, dos, network), row.status);
    EXPECT_EQ(dos, row.dos);
    EXPECT_EQ(network, row.network);
  }
  EXPECT_EQ(ApDeviceFormOf("C:\\Tools\\app.exe"), "\\Device\\HarddiskVolume1\\Tools\\app.exe");
  EXPECT_EQ(ApDeviceFormOf("\\\\srv\\share\\a.exe"), "\\??\\UNC\\srv\\share\\a.exe");
}

TEST_F(ProcessRegistryTest, StartsAndExitsOfTheFixtureTable) {
  platform::ProcessTable& table = *platform::CurrentProcessTable();
  // Ties the table to the driver, so that adding or removing a process there reaches the driver's
  // callbacks. It is not named again but has to stay in scope for the whole test.
  ApFixtureProcesses source(*driver_, table);
  client_.answer = [](const ApReceived& received) {
    const bool bad = AttributeText(received, AP_ATTR_IMAGE_PATH) == "C:\\bad.exe";
    return ApPortReply{0, bad ? AP_VERDICT_DENY : AP_VERDICT_ALLOW, 0, 0};
  };
  // A denied start has to leave no trace, neither in the platform's table nor in the driver's own.
  EXPECT_FALSE(AddProcess(table, 300, kApp, "C:\\bad.exe"));
  EXPECT_FALSE(table.Contains(300));
  EXPECT_FALSE(driver_->ProcessTable().Find(300).has_value());

  EXPECT_TRUE(AddProcess(table, 301, kApp, "\\\\srv\\share\\good.exe"));
  // The refused start of 300 was the first notification, so the one at index 1 belongs to 301.
  ASSERT_EQ(client_.Sent().size(), 2u);
  const ApReceived start = client_.Sent()[1];
  EXPECT_EQ(start.Header().Operation, AP_OP_PROCESS_START);
  // ProcessId and ProcessName describe the process that starts the other, here kApp;
  // SubjectProcessId and the image path describe the new one.
  EXPECT_EQ(start.Header().ProcessId, kApp);
  EXPECT_EQ(start.Header().SubjectProcessId, 301u);
  EXPECT_EQ(start.Header().TokenKind, AP_TOKEN_PROCESS);
  EXPECT_EQ(start.Header().TokenHandle, 0u);
  EXPECT_EQ(AttributeText(start, AP_ATTR_IMAGE_PATH), "\\\\srv\\share\\good.exe");
  EXPECT_EQ(platform::Utf16ToUtf8(start.Header().ProcessName), "C:\\Tools\\app.exe");

  table.Remove(301);
  ASSERT_EQ(client_.Sent().size(), 3u);
  const ApReceived exit = client_.Sent()[2];
  EXPECT_EQ(exit.Header().Operation, AP_OP_PROCESS_EXIT);
  // An exit can't be refused, so the notification asks for no reply and leaves no room for one.
  EXPECT_EQ(exit.Header().Flags, AP_NOTIFY_NO_REPLY);
  EXPECT_EQ(exit.replyLength, 0u);
  EXPECT_FALSE(driver_->ProcessTable().Find(301).has_value());

  // An allowed process leaves the allowed list when it exits, unreported.
  ASSERT_EQ(Command(AP_CMD_ADD_ALLOWED_PID, 100), STATUS_SUCCESS);
  table.Remove(100);
  EXPECT_EQ(client_.Sent().size(), 3u);
  // Process ids are reused: an entry left behind would pass the allowance on to whatever process
  // gets 100 next.
  EXPECT_FALSE(driver_->IsTrustedProcess(100));

  // Process monitoring off: the table still follows, nothing is reported.
  ASSERT_EQ(Command(AP_CMD_SET_MONITOR, AP_MONITOR_PROCESS, 0), STATUS_SUCCESS);
  // The image refused at the top starts now, because the client is not asked. The driver still
  // records it, so its table stays complete while monitoring is off.
  EXPECT_TRUE(AddProcess(table, 302, kApp, "C:\\bad.exe"));
  EXPECT_TRUE(driver_->ProcessTable().Find(302).has_value());
  EXPECT_EQ(client_.Sent().size(), 3u);
}

}  // namespace
}  // namespace qdapifsm::testing
