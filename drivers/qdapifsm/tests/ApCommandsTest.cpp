// The client's commands, decoded by the driver directly and over the port's socket.
#include <unistd.h>

#include "drivers/qdapifsm/posix/ApSocketPort.h"
#include "drivers/qdapifsm/tests/ApTestKit.h"
#include "platform/machine.h"

namespace qdapifsm::testing {
namespace {

class CommandsTest : public DriverFixture {
 protected:
  NTSTATUS Raw(std::uint32_t code, std::size_t inputLength, void* output, std::size_t outputLength,
               std::uint32_t* returned = nullptr, std::uint64_t argument = 0) {
    std::uint8_t input[64] = {};
    const ApPortCommand command{code, 0, argument, 1, {}};
    std::memcpy(input, &command, sizeof command);
    const ApCommandReply reply = driver_->PortMessage(
        {.input = input, .inputLength = inputLength, .output = output, .outputLength = outputLength});
    if (returned != nullptr) *returned = reply.returned;
    return reply.status;
  }
};

TEST_F(CommandsTest, InputAndOutputChecks) {
  alignas(8) std::uint8_t out[16] = {};
  std::uint32_t returned = 99;
  struct Row {
    const char* what;
    std::uint32_t code;
    std::size_t input;
    std::size_t outputOffset;
    std::size_t output;
    NTSTATUS status;
  };
  const Row rows[] = {
      {"version", AP_CMD_GET_VERSION, 4, 0, 4, STATUS_SUCCESS},
      {"version into 3 bytes", AP_CMD_GET_VERSION, 4, 0, 3, STATUS_INVALID_PARAMETER},
      {"version at an odd address", AP_CMD_GET_VERSION, 4, 1, 4, STATUS_DATATYPE_MISALIGNMENT},
      {"input of 3 bytes", AP_CMD_GET_VERSION, 3, 0, 4, STATUS_INVALID_PARAMETER},
      {"monitor with 19 bytes", AP_CMD_SET_MONITOR, 19, 0, 0, STATUS_INVALID_PARAMETER},
      {"code 1", 1, 20, 0, 4, STATUS_INVALID_PARAMETER},
      {"unknown code", 17, 20, 0, 4, STATUS_INVALID_PARAMETER},
      {"extensions with 7 bytes", AP_CMD_SET_EXTENSIONS, 7, 0, 0, STATUS_INVALID_PARAMETER},
      {"size without output", AP_CMD_GET_ALLOWED_PIDS_SIZE, 4, 0, 0, STATUS_INVALID_PARAMETER},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(Raw(row.code, row.input, row.output ? out + row.outputOffset : nullptr, row.output, &returned),
              row.status);
  }
  ASSERT_EQ(Raw(AP_CMD_GET_VERSION, 4, out, 4, &returned), STATUS_SUCCESS);
  EXPECT_EQ(returned, 4u);
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + 4), (std::vector<std::uint8_t>{3, 0, 1, 0}));
}

TEST_F(CommandsTest, MonitorsAndLists) {
  EXPECT_EQ(Command(AP_CMD_SET_MONITOR, AP_MONITOR_PROCESS, 1), STATUS_SUCCESS);
  EXPECT_EQ(Command(AP_CMD_SET_MONITOR, AP_MONITOR_PROCESS, 1), STATUS_ALREADY_REGISTERED);
  EXPECT_EQ(Command(AP_CMD_SET_MONITOR, 3, 1), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Command(AP_CMD_SET_MONITOR, AP_MONITOR_REGISTRY, 1), STATUS_SUCCESS);
  EXPECT_NE(driver_->Flags() & AP_FLAG_REGISTRY_CALLBACK, 0u);

  // The allowed list: duplicates kept once, 100 entries, its first entry stays.
  EXPECT_EQ(Command(AP_CMD_ADD_ALLOWED_PID, 1000), STATUS_SUCCESS);
  EXPECT_EQ(Command(AP_CMD_ADD_ALLOWED_PID, 1000), STATUS_SUCCESS);
  for (std::uint64_t pid = 1001; pid < 1100; ++pid) ASSERT_EQ(Command(AP_CMD_ADD_ALLOWED_PID, pid), STATUS_SUCCESS);
  EXPECT_EQ(Command(AP_CMD_ADD_ALLOWED_PID, 5000), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Command(AP_CMD_REMOVE_ALLOWED_PID, 1000), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Command(AP_CMD_REMOVE_ALLOWED_PID, 1001), STATUS_SUCCESS);
  std::uint32_t size = 0;
  ASSERT_EQ(Raw(AP_CMD_GET_ALLOWED_PIDS_SIZE, 4, &size, 4), STATUS_SUCCESS);
  EXPECT_EQ(size, 99u * 4);
  std::vector<std::uint32_t> pids(100);
  std::uint32_t returned = 0;
  ASSERT_EQ(Raw(AP_CMD_GET_ALLOWED_PIDS, 4, pids.data(), 400, &returned), STATUS_SUCCESS);
  EXPECT_EQ(returned, 99u * 4);
  EXPECT_EQ(pids[0], 1000u);
  EXPECT_EQ(pids[1], 1099u);  // the last entry took the freed place
  EXPECT_EQ(Command(AP_CMD_CLEAR_ALLOWED_PIDS), STATUS_SUCCESS);
  ASSERT_EQ(Raw(AP_CMD_GET_ALLOWED_PIDS_SIZE, 4, &size, 4), STATUS_SUCCESS);
  EXPECT_EQ(size, 4u);

  // The denied list: three ids into 8 bytes is too small, and nothing is returned.
  for (std::uint64_t pid : {7, 8, 9}) ASSERT_EQ(Command(AP_CMD_ADD_EXEMPT_PID, pid), STATUS_SUCCESS);
  returned = 99;
  EXPECT_EQ(Raw(AP_CMD_GET_EXEMPT_PIDS, 4, pids.data(), 8, &returned), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(returned, 0u);
  std::uint32_t is = 0;
  ASSERT_EQ(Raw(AP_CMD_IS_EXEMPT_PID, 20, &is, 4, nullptr, 8), STATUS_SUCCESS);
  EXPECT_EQ(is, 1u);
  EXPECT_EQ(Command(AP_CMD_REMOVE_EXEMPT_PID, 42), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Command(AP_CMD_CLEAR_EXEMPT_PIDS), STATUS_SUCCESS);
  ASSERT_EQ(Raw(AP_CMD_GET_EXEMPT_PIDS_SIZE, 4, &size, 4), STATUS_SUCCESS);
  EXPECT_EQ(size, 0u);
}

TEST_F(CommandsTest, DisconnectTurnsTheMonitorsOffAndFlushesTheCache) {
  probe_.AddFile(std::string(kVolume) + "\\a.exe");
  MonitorFiles(true);
  ASSERT_EQ(Command(AP_CMD_SET_MONITOR, AP_MONITOR_PROCESS, 1), STATUS_SUCCESS);
  Read("\\a.exe");
  EXPECT_EQ(driver_->Cache().Count(), 1u);
  driver_->PortDisconnect();
  EXPECT_EQ(driver_->Flags() & (AP_FLAG_FILE_MONITOR | AP_FLAG_PROCESS_MONITOR), 0u);
  EXPECT_EQ(driver_->Cache().Count(), 0u);
}

TEST_F(CommandsTest, OverTheSocketOneClientAtATime) {
  driver_->PortDisconnect();
  ApSocketPort port(*driver_, SteadyClock());
  const std::string path = platform::MachineRoot() + "/" + kApPortName;
  ASSERT_TRUE(port.Start(path));
  ApPortClient first;
  ASSERT_TRUE(first.Connect(path));
  ApPortClient second;
  EXPECT_FALSE(second.Connect(path));

  alignas(4) std::uint8_t out[8] = {};
  std::uint32_t returned = 0;
  const ApPortCommand version{AP_CMD_GET_VERSION, 0, 0, 0, {}};
  EXPECT_EQ(first.SendCommand(&version, 4, out, 4, &returned), STATUS_SUCCESS);
  EXPECT_EQ(returned, 4u);
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(first.SendCommand(&version, 4, out + 1, 4, &returned), STATUS_DATATYPE_MISALIGNMENT);
  // The caller's own id makes it the client process.
  const ApPortCommand allow{AP_CMD_ADD_ALLOWED_PID, 0, static_cast<std::uint64_t>(getpid()), 0, {}};
  EXPECT_EQ(first.SendCommand(&allow, kApCommandArgumentSize, nullptr, 0, nullptr), STATUS_SUCCESS);
  EXPECT_TRUE(driver_->IsTrustedProcess(getpid()));

  first.Disconnect();
  // The port is free again once the first client has gone.
  for (int i = 0; i < 200 && !second.Connect(path); ++i) usleep(5000);
  EXPECT_TRUE(second.Connected());
}

TEST(DriverLoadTest, VersionFromTheProfile) {
  struct Row {
    const char* os;
    NTSTATUS status;
    std::uint32_t version;
  };
  const Row rows[] = {{"XP", STATUS_OBJECT_NAME_NOT_FOUND, kVersionXp},
                      {"2000", STATUS_OBJECT_NAME_NOT_FOUND, kVersion2000},
                      {"2003", STATUS_SUCCESS, kVersion2003},
                      {"Vista", STATUS_SUCCESS, kVersionVista},
                      {"7", STATUS_SUCCESS, kVersion7}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.os);
    class Machine : public MachineFixture {
     public:
      void TestBody() override {}
      using MachineFixture::SetUp;
      using MachineFixture::TearDown;
      using MachineFixture::UseProcessTable;
      using MachineFixture::WriteProfile;
    } machine;
    machine.SetUp();
    machine.UseProcessTable();
    machine.WriteProfile(std::string("[system]\nos = ") + row.os + "\n");
    ApDriver driver(SteadyClock());
    EXPECT_EQ(driver.Load(), row.status);
    EXPECT_EQ(driver.Version(), row.version);
    if (row.status != STATUS_SUCCESS) {
      EXPECT_EQ(driver.Flags(), 0u);  // a failed load leaves nothing behind
    }
    machine.TearDown();
  }
}

}  // namespace
}  // namespace qdapifsm::testing
